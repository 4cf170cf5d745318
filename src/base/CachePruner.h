#pragma once

#include <QString>

// Keeps a cache folder within a size: the least recently used files go first (use is a file's access
// time, which the caches set when they read an entry). Only plain files of the folder itself count.
class CachePruner {
public:
    // When the files of folder take more than aboveBytes, removes the least recently used until at
    // most downToBytes are left. The bytes left.
    static qint64 trim(const QString& folder, qint64 aboveBytes, qint64 downToBytes);
};
