#include "sources/DownloadList.h"

#include "jobs/Failure.h"
#include "base/SafeFile.h"

#include <QFile>
#include <QTextCodec>

void DownloadList::clear(const QString& path) {
    QString reason;
    if (!SafeFile::write(path, QByteArray(), &reason))
        throw Failure(QStringLiteral("无法创建下载列表“%1”：%2").arg(path, reason));
}

QString DownloadList::lineFor(const QString& name, const QString& address) {
    QString line = name + QLatin1Char('@') + address;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

void DownloadList::append(const QString& path, const QString& name, const QString& address) {
    const QString line = lineFor(name, address);
    QTextCodec* codec = QTextCodec::codecForLocale();
    if (!codec->canEncode(line))
        throw Failure(QStringLiteral("下载列表的编码写不出这一行：%1").arg(line));
    const QByteArray bytes = codec->fromUnicode(line) + "\r\n";
    // Written whole again: a full disk leaves the lines before this one, never a line cut short.
    QFile file(path);
    if (file.exists() && !file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("无法读取下载列表“%1”：%2").arg(path, file.errorString()));
    const QByteArray before = file.isOpen() ? file.readAll() : QByteArray();
    QString reason;
    if (!SafeFile::write(path, before + bytes, &reason))
        throw Failure(QStringLiteral("无法写入下载列表“%1”：%2").arg(path, reason));
}
