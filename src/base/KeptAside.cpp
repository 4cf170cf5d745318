#include "base/KeptAside.h"

#include <QDateTime>
#include <QFileInfo>

QString KeptAside::freeName(const QDir& dir, const QString& fileName) {
    const QString stamp = fileName + QStringLiteral(".broken-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stamp;
    for (int n = 2; dir.exists(name); ++n)
        name = stamp + QLatin1Char('-') + QString::number(n);
    return name;
}

QString KeptAside::moveAside(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QString name = freeName(dir, info.fileName());
    return dir.rename(info.fileName(), name) ? name : QString();
}
