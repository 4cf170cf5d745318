#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// The one way a file of ours is written: whole or not at all, the old file kept until the new one is
// on the disk.
class SafeFile {
public:
    SafeFile() = delete;

    // Writes bytes to path through a temporary file beside it, checked at every step (every byte
    // written, flushed, synced to the disk, its size), then renamed over path. Never through a
    // symbolic link standing at path. On failure path is as it was and *reason says why, briefly
    // ("磁盘空间不足" for a full disk). ownerOnly makes the new file readable by this user alone.
    static bool write(const QString& path, const QByteArray& bytes, QString* reason = nullptr,
                      bool ownerOnly = false);

    // Removes from folder the temporaries a killed write left: files of this user's named
    // "<name>.XXXXXX" where name matches finalName whole. Returns how many went.
    static int removeLeftovers(const QString& folder, const QRegularExpression& finalName);
};
