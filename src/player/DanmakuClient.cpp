#include "player/DanmakuClient.h"

#include "base/CachePruner.h"
#include "base/SafeFile.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "player/DanmakuReply.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

DanmakuClient::DanmakuClient(const QString& base, const HttpOptions& options, const QString& appId,
                             const QString& appSecret, const QString& cacheFolder)
    : m_base(base.trimmed()), m_options(options), m_appId(appId.trimmed().toUtf8()),
      m_appSecret(appSecret.trimmed().toUtf8()), m_cacheFolder(cacheFolder) {
    while (m_base.endsWith(QLatin1Char('/')))
        m_base.chop(1);
    m_options.maxBodyBytes = qMin(m_options.maxBodyBytes, kMaxReplyBytes);
}

QByteArray DanmakuClient::signature(const QByteArray& appId, qint64 timestamp, const QByteArray& path,
                                    const QByteArray& secret) {
    return QCryptographicHash::hash(appId + QByteArray::number(timestamp) + path + secret,
                                    QCryptographicHash::Sha256)
        .toBase64();
}

bool DanmakuClient::isDefaultService(const QString& base) {
    return QUrl(base.trimmed()).host().compare(QLatin1String("api.dandanplay.net"), Qt::CaseInsensitive) == 0;
}

QString DanmakuClient::refusal() {
    return QStringLiteral("弹幕服务拒绝了请求：AppId/AppSecret 不对，或本机时间不准");
}

QString DanmakuClient::cachePath(qint64 episodeId) const {
    // A self-hosted server's episode 1 is not the service's.
    const QByteArray server =
        QCryptographicHash::hash(m_base.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(m_cacheFolder)
        .filePath(QStringLiteral("%1-%2.json").arg(QString::fromLatin1(server)).arg(episodeId));
}

QByteArray DanmakuClient::get(const QString& pathAndQuery, const CancelToken& token) const {
    if (m_base.isEmpty())
        throw Failure(QStringLiteral("未设置弹幕服务的地址"));
    HttpHeaders headers{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    if (signs()) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const int query = pathAndQuery.indexOf(QLatin1Char('?'));
        const QByteArray path = QUrl(m_base + pathAndQuery.left(query)).path(QUrl::FullyEncoded).toUtf8();
        headers.append({QByteArrayLiteral("X-AppId"), m_appId});
        headers.append({QByteArrayLiteral("X-Timestamp"), QByteArray::number(now)});
        headers.append({QByteArrayLiteral("X-Signature"), signature(m_appId, now, path, m_appSecret)});
    }
    const HttpResponse reply = HttpClient(m_options, token).get(m_base + pathAndQuery, headers);
    if (reply.status == 403)
        throw Failure(refusal());
    if (reply.status != 200)
        throw Failure(QStringLiteral("弹幕服务回复 HTTP %1").arg(reply.status));
    return reply.body;
}

std::optional<qint64> DanmakuClient::episodeId(int subjectId, const QString& title, int number,
                                               const CancelToken& token) {
    if (number < 1)
        return std::nullopt;
    if (subjectId > 0) {
        const DanmakuReply::Episodes found = DanmakuReply::subjectEpisodes(
            get(QStringLiteral("/api/v2/bangumi/bgmtv/%1").arg(subjectId), token), number);
        // The mapping is kept by hand: a subject the service knows has the last word.
        if (found.mapped)
            return found.episodeId;
    }
    if (title.trimmed().isEmpty())
        return std::nullopt;
    const QString query =
        QStringLiteral("/api/v2/search/episodes?anime=%1&episode=%2")
            .arg(QString::fromLatin1(HttpClient::percentEncode(title.trimmed().toUtf8(), "-._~", false)))
            .arg(number);
    return DanmakuReply::searchedEpisode(get(query, token), title);
}

DanmakuComments DanmakuClient::comments(qint64 episodeId, const CancelToken& token) {
    const QString cached = cachePath(episodeId);
    const QFileInfo info(cached);
    if (info.isFile() && info.size() <= kMaxReplyBytes) {
        const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
        QFile file(cached);
        if (age >= 0 && age <= kCacheSeconds && file.open(QIODevice::ReadOnly)) {
            try {
                return DanmakuReply::comments(file.read(kMaxReplyBytes));
            } catch (const Failure&) {
                // A damaged copy: asked again below.
            }
        }
    }
    const QByteArray body =
        get(QStringLiteral("/api/v2/comment/%1?withRelated=true&chConvert=1").arg(episodeId), token);
    DanmakuComments found = DanmakuReply::comments(body);
    if (!m_cacheFolder.isEmpty() && QDir().mkpath(m_cacheFolder)) {
        SafeFile::write(cached, body);
        CachePruner::trim(m_cacheFolder, kCacheCapBytes, kCacheCapBytes - kCacheCapBytes / 10);
    }
    return found;
}
