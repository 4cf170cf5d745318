#include "player/AdFreeStream.h"

#include "base/PrivateFolder.h"
#include "jobs/CancelToken.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "player/HlsCleaner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>
#include <cmath>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
// Played long ago; a file still in use is read by its player at the start.
constexpr qint64 kKeepSeconds = 24 * 3600;
const QRegularExpression kOwnName(QStringLiteral("^episode-[A-Za-z0-9]{6}\\.m3u8$"));

QString notCut(const QString& why) {
    return QStringLiteral("未去除插播广告：%1").arg(why);
}

HttpResponse fetchPlaylist(const QString& address, const HttpOptions& options, const PlayerHeaders& headers) {
    HttpHeaders sent;
    if (!headers.userAgent.isEmpty())
        sent.append({QByteArrayLiteral("User-Agent"), headers.userAgent.toUtf8()});
    if (!headers.referer.isEmpty())
        sent.append({QByteArrayLiteral("Referer"), headers.referer.toUtf8()});
    HttpOptions limited = options;
    limited.maxBodyBytes = std::min(options.maxBodyBytes, AdFreeStream::kMaxPlaylistBytes);
    const HttpResponse reply = HttpClient(limited, CancelToken::current()).get(address, sent);
    if (reply.status >= 400)
        throw Failure(QStringLiteral("播放列表返回 HTTP %1").arg(reply.status));
    return reply;
}

void pruneOld(const QString& folder) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kKeepSeconds);
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("episode-*.m3u8")}, QDir::Files))
        if (f.lastModified().toUTC() < before)
            QFile::remove(f.filePath());
}

QString write(const QByteArray& playlist) {
    const QString where = AdFreeStream::folder();
    if (where.isEmpty())
        throw Failure(QStringLiteral("无法建立存放播放列表的私有文件夹"));
    pruneOld(where);
    QTemporaryFile file(QDir(where).filePath(QStringLiteral("episode-XXXXXX.m3u8")));
    file.setAutoRemove(false);
    if (!file.open() || file.write(playlist) != playlist.size() || !file.flush()) {
        file.remove();
        throw Failure(QStringLiteral("无法写入播放列表文件"));
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.fileName();
}
} // namespace

bool AdFreeStream::isStream(const QString& address) {
    const QUrl url(address);
    return url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

AdFreeStream::Outcome AdFreeStream::prepare(const QString& address, const HttpOptions& options,
                                            const PlayerHeaders& headers) {
    if (!isStream(address))
        return {address, address, {}};
    try {
        QUrl base(address);
        HttpResponse reply = fetchPlaylist(address, options, headers);
        HlsCleaner::Result r = HlsCleaner::clean(reply.body, base);
        if (r.kind == HlsCleaner::Kind::Master) {
            // Its first variant; a variant that is itself a master is not followed further.
            base = QUrl(r.variant);
            reply = fetchPlaylist(r.variant, options, headers);
            r = HlsCleaner::clean(reply.body, base);
            if (r.kind == HlsCleaner::Kind::Master)
                return {address, address, notCut(QStringLiteral("子播放列表又是主播放列表"))};
        }
        switch (r.kind) {
        case HlsCleaner::Kind::Cleaned:
            return {
                address, write(r.playlist),
                QStringLiteral("已去除插播 %1 段，共 %2 秒").arg(r.groupsCut).arg(qRound64(r.secondsCut))};
        case HlsCleaner::Kind::Failed:
            return {address, address, notCut(r.problem)};
        case HlsCleaner::Kind::Unchanged:
        case HlsCleaner::Kind::Master:
            break;
        }
    } catch (const Failure& f) {
        // Closing the program is no failure to report.
        if (CancelToken::current().isCancelled())
            throw;
        return {address, address, notCut(f.message())};
    }
    return {address, address, {}};
}

QString AdFreeStream::folder() {
    const QString runtime = PrivateFolder::runtimeFolder();
    if (!runtime.isEmpty())
        return PrivateFolder::keptFolder(runtime, QStringLiteral("lumora-playlists"));
#ifndef Q_OS_WIN
    // The temporary folder is shared: the name is this user's, and another user's folder is refused.
    return PrivateFolder::keptFolder(QDir::tempPath(), QStringLiteral("lumora-playlists-%1").arg(getuid()));
#else
    return PrivateFolder::keptFolder(QDir::tempPath(), QStringLiteral("lumora-playlists"));
#endif
}

bool AdFreeStream::isOwnPlaylist(const QString& path) {
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control)
            return false;
    const QFileInfo info(path);
    if (!info.isAbsolute() || info.isSymLink() || !info.isFile() ||
        !kOwnName.match(info.fileName()).hasMatch())
        return false;
    const QString where = folder();
    return !where.isEmpty() && QFileInfo(where).canonicalFilePath() == info.absoluteDir().canonicalPath();
}

namespace {
// Without its hacks mpv reads the file itself and hands the demuxer its bytes, so the demuxer needs
// no file protocol: what the playlist names, and what that names in turn, can only be fetched.
const QString kNoHacks = QStringLiteral("demuxer-lavf-hacks=no");
const QString kWhitelist = QStringLiteral("protocol_whitelist=[http,https,tcp,tls,crypto,httpproxy]");
} // namespace

QStringList AdFreeStream::mpvArguments(const QString& playlist) {
    return {QStringLiteral("--{"), QStringLiteral("--") + kNoHacks,
            QStringLiteral("--demuxer-lavf-o=") + kWhitelist, playlist, QStringLiteral("--}")};
}

QString AdFreeStream::mpvFileOptions() {
    // %N% quotes a value of N bytes, commas and all.
    return kNoHacks + QStringLiteral(",demuxer-lavf-o=%") + QString::number(kWhitelist.toUtf8().size()) +
           QLatin1Char('%') + kWhitelist;
}
