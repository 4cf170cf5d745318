#include "base/DesktopFolder.h"

#include "jobs/Failure.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QStandardPaths>
#endif

QString DesktopFolder::get_desktop() {
#ifdef Q_OS_WIN
    const QSettings folders(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        QSettings::NativeFormat);
    const QString desktop = folders.value(QStringLiteral("Desktop")).toString();
#else
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
#endif
    if (desktop.isEmpty())
        throw Failure(QStringLiteral("找不到桌面文件夹"));
    return desktop;
}
