#pragma once

#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace TestSupport {

// The permission bits of a file or folder (a link's own), as the system keeps them; -1 when absent.
inline int fileMode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace TestSupport
