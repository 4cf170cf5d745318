#include "Utils/TextUtil.h"

#include "Failure.h"

#include <QSettings>
#include <QStandardPaths>
#include <limits>

QString TextUtil::elide(const QString& text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    int keep = maxChars;
    // Never split a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…（省略 %1 字）").arg(text.size() - keep);
}

QString TextUtil::get_desktop() {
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

int TextUtil::getIntegerDigits(qint64 num) {
    int digits = 1;
    for (qint64 bound = 10; num >= bound; bound *= 10) {
        ++digits;
        if (bound > std::numeric_limits<qint64>::max() / 10)
            break;
    }
    return digits;
}
