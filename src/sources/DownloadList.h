#pragma once

#include <QString>

// The download list: download.txt on the desktop, one "name@address" line per episode, CR LF, in
// the platform's default text encoding. Written by the link grab, read by the batch window.
class DownloadList {
public:
    DownloadList() = delete;

    // The file in folder, joined with "/" whatever separators folder uses.
    static QString pathIn(const QString& folder) { return folder + QStringLiteral("/download.txt"); }
    // Empties the file, creating it if needed. Throws Failure.
    static void clear(const QString& path);
    // Adds one line, the whole file written again through the safe writer, so every line written so
    // far is on disk. Control characters in name or address become blanks: each episode stays one line.
    // Throws Failure, also when the encoding cannot represent the line.
    static void append(const QString& path, const QString& name, const QString& address);
    // The line as written, without its CR LF.
    static QString lineFor(const QString& name, const QString& address);
};
