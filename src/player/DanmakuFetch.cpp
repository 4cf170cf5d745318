#include "player/DanmakuFetch.h"

#include "base/SafeFile.h"
#include "jobs/Failure.h"
#include "player/AdFreeStream.h"
#include "player/DanmakuClient.h"
#include "player/DanmakuTrack.h"
#include "player/DanmakuWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
void pruneOld(const QString& folder) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-DanmakuFetch::kKeepSeconds);
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("danmaku-*.ass")}, QDir::Files))
        if (f.lastModified().toUTC() < before)
            QFile::remove(f.filePath());
}
} // namespace

QString DanmakuFetch::folder() {
    return AdFreeStream::folder();
}

int DanmakuFetch::episodeNumber(const QString& name, int index) {
    static const QRegularExpression digits(QStringLiteral("\\d+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = digits.match(name);
    if (m.hasMatch()) {
        // Full-width digits are digits too.
        QString ascii;
        for (const QChar c : m.captured(0))
            ascii += QChar(char16_t(u'0' + c.digitValue()));
        bool ok = false;
        const int n = ascii.left(6).toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return index;
}

DanmakuFetch::Outcome DanmakuFetch::run(const Request& request, DanmakuTrack& track,
                                        const CancelToken& token) {
    try {
        DanmakuClient client(request.base, request.options, request.appId, request.appSecret,
                             request.cacheFolder);
        const std::optional<qint64> episode =
            client.episodeId(request.subjectId, request.title, request.number, token);
        if (!episode) {
            track.setNone();
            return {{}, QStringLiteral("弹幕服务里没有这一集")};
        }
        const DanmakuWriter::Written written =
            DanmakuWriter::write(client.comments(*episode, token), request.style);
        if (written.drawn == 0) {
            track.setNone();
            return {{}, QStringLiteral("这一集还没有弹幕")};
        }
        const QString where = folder();
        if (where.isEmpty())
            throw Failure(QStringLiteral("无法建立存放弹幕文件的私有文件夹"));
        pruneOld(where);
        const QString path = QDir(where).filePath(QStringLiteral("danmaku-%1.ass").arg(*episode));
        QString reason;
        if (!SafeFile::write(path, written.ass, &reason, true))
            throw Failure(QStringLiteral("无法写入弹幕文件：") + reason);
        track.setFile(path);
        return {path, QStringLiteral("已载入 %1 条").arg(written.drawn)};
    } catch (...) {
        track.setNone();
        throw;
    }
}
