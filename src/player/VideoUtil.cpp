#include "player/VideoUtil.h"

#include "base/Configuration.h"

#include "jobs/ChildProcess.h"
#include "jobs/Worker.h"
#include "player/AdFreeStream.h"
#include "player/PlayerSession.h"

#include <QUrl>

namespace {
bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}
} // namespace

QPointer<QThread> VideoUtil::play(const QString& link, const LogSink& log) {
    const Configuration* config = Configuration::getInstance();
    return play(link, config->player_pot_path, config->player_vlc_path, log);
}

QPointer<QThread> VideoUtil::play(const QString& link, const std::optional<QString>& potPath,
                                  const std::optional<QString>& vlcPath, const LogSink& log,
                                  const CancelToken& token, std::shared_ptr<PlayerSession> session,
                                  const PlayerHeaders& headers) {
    const bool playlist = isPlaylist(link);
    const std::optional<QString> program = programFor(link, potPath, vlcPath);
    auto say = [log](const QString& message) {
        if (log)
            log(message);
    };
    auto job = [link, program, playlist, say, session, headers] {
        if (!isSafeLink(link) && !AdFreeStream::isOwnPlaylist(link)) {
            say(QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。"));
            return;
        }
        if (!AdFreeStream::isOwnPlaylist(link) && !headers.addressPolicy.allowsUrl(link)) {
            say(AddressPolicy::refusal(link) + QStringLiteral("，未交给播放器。"));
            return;
        }
        if (!program || program->isEmpty()) {
            say(playlist ? QStringLiteral("未设置备用播放器（用于 m3u8 视频），无法播放。")
                         : QStringLiteral("未设置主播放器，无法播放。"));
            return;
        }
        qint64 pid = 0;
        QString error;
        QStringList arguments = session ? session->arguments() : QStringList();
        if (const std::optional<QStringList> sent = headerArguments(*program, headers))
            arguments << *sent;
        else
            say(QStringLiteral("来源的 Referer 或 User-Agent 含有控制字符，未交给播放器。"));
        if (PlayerSession::kindOf(*program) == PlayerSession::Kind::Mpv && AdFreeStream::isOwnPlaylist(link))
            arguments << AdFreeStream::mpvArguments(link);
        else
            arguments << link;
        if (!ChildProcess::start(*program, arguments, &pid, &error)) {
            say(QStringLiteral("无法启动播放器“%1”：%2").arg(*program, error));
            return;
        }
        // A closing program stops waiting; the player plays on.
        if (session)
            session->watch(pid, CancelToken::current());
        else
            ChildProcess::waitForEnd(pid, CancelToken::current());
    };
    return Worker::start(QStringLiteral("播放"), job, token,
                         [say](const QString&) { say(QStringLiteral("启动播放器时出错。")); });
}

std::optional<QString> VideoUtil::programFor(const QString& link, const std::optional<QString>& potPath,
                                             const std::optional<QString>& vlcPath) {
    return isPlaylist(link) ? vlcPath : potPath;
}

std::optional<QStringList> VideoUtil::headerArguments(const QString& program, const PlayerHeaders& headers) {
    if (hasControl(headers.referer) || hasControl(headers.userAgent))
        return std::nullopt;
    QString referer, userAgent;
    switch (PlayerSession::kindOf(program)) {
    case PlayerSession::Kind::Mpv:
        referer = QStringLiteral("--referrer=");
        userAgent = QStringLiteral("--user-agent=");
        break;
    case PlayerSession::Kind::Vlc:
        referer = QStringLiteral("--http-referrer=");
        userAgent = QStringLiteral("--http-user-agent=");
        break;
    case PlayerSession::Kind::Other:
        return QStringList();
    }
    QStringList arguments;
    if (!headers.referer.isEmpty())
        arguments << referer + headers.referer;
    if (!headers.userAgent.isEmpty())
        arguments << userAgent + headers.userAgent;
    return arguments;
}

bool VideoUtil::isPlaylist(const QString& link) {
    return link.right(5).toLower() == QLatin1String(".m3u8");
}

bool VideoUtil::isSafeLink(const QString& link) {
    if (hasControl(link))
        return false;
    if (!link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(link);
    return url.isValid() && !url.host().isEmpty();
}
