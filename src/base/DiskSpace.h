#pragma once

#include <QString>

// Whether the filesystem under a folder has run out of room. A library may report a full disk as a
// plain input/output error (SQLite does), so the filesystem is asked at the moment of the failure.
class DiskSpace {
public:
    DiskSpace() = delete;

    // No room left for a write of ours: less than a small margin of bytes, or no file entry left.
    static bool isFull(const QString& folder);
};
