#pragma once

#include <QString>
#include <optional>

// The players a new user already has: mpv as the main player and VLC as the backup, looked up on
// PATH. They stand in for a player path that is not set.
class FoundPlayer {
public:
    // The program's path, or empty when PATH has none.
    static QString main();
    static QString backup();

    static bool unset(const std::optional<QString>& path) { return !path || path->trimmed().isEmpty(); }
    // The path set, else the one found (empty when neither).
    static QString orMain(const std::optional<QString>& path) { return unset(path) ? main() : *path; }
    static QString orBackup(const std::optional<QString>& path) { return unset(path) ? backup() : *path; }
};
