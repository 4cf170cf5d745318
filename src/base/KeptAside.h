#pragma once

#include <QDir>
#include <QString>

// Names under which a broken file of ours is kept beside it, so the user can still look at it.
class KeptAside {
public:
    KeptAside() = delete;

    // "<fileName>.broken-<date-time>", with a number added when that name is taken in dir.
    static QString freeName(const QDir& dir, const QString& fileName);
    // Renames path to a free name beside it; the new file name, or the empty text on failure.
    static QString moveAside(const QString& path);
};
