#include "sources/DownloadList.h"

#include "jobs/Failure.h"

#include <QFile>
#include <QTextCodec>

void DownloadList::clear(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QStringLiteral("无法创建下载列表“%1”：%2").arg(path, file.errorString()));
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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw Failure(QStringLiteral("无法写入下载列表“%1”：%2").arg(path, file.errorString()));
}
