#include "Utils/DesktopFolder.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QStandardPaths>
#endif

QString DesktopFolder::path() {
#ifdef Q_OS_WIN
    const QSettings folders(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        QSettings::NativeFormat);
    return folders.value(QStringLiteral("Desktop")).toString();
#else
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
#endif
}
