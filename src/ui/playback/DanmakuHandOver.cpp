#include "playback/DanmakuHandOver.h"

#include "base/Configuration.h"
#include "base/SecretStore.h"
#include "base/TextUtil.h"
#include "base/UserPaths.h"
#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "player/DanmakuClient.h"
#include "player/DanmakuFetch.h"
#include "player/DanmakuTrack.h"
#include "player/PlayerSession.h"
#include "sources/animedb/SubjectMatch.h"

#include <QFont>

namespace {
constexpr int kEpisodeChars = 40;
} // namespace

struct DanmakuHandOver::Fetch {
    DanmakuFetch::Request request;
    std::shared_ptr<DanmakuTrack> track;
    QString episode;
};

DanmakuHandOver::DanmakuHandOver(const NetContext& net, std::shared_ptr<HandBack> back, LogSink console,
                                 QObject* parent)
    : QObject(parent), m_net(net), m_back(std::move(back)), m_console(std::move(console)) {}

void DanmakuHandOver::setSeries(const QString& title) {
    m_title = title;
    m_subjectId = 0;
}

void DanmakuHandOver::setSubject(int subjectId) {
    m_subjectId = subjectId;
}

DanmakuStyle DanmakuHandOver::style(const Configuration& config) {
    DanmakuStyle s;
    // The program's font as the system draws it: the player asks the same font service.
    s.font = QFont::substitutes(QStringLiteral("微软雅黑")).value(0, QStringLiteral("微软雅黑"));
    s.fontSize = qBound(12, config.danmaku_font_size, 120);
    s.opacity = qBound(10, config.danmaku_opacity, 100) / 100.0;
    s.area = config.danmaku_area <= 25 ? 0.25 : config.danmaku_area <= 50 ? 0.5 : 1.0;
    for (const QString& line : config.danmaku_blocked_words.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            s.blocked << line.trimmed();
    return s;
}

void DanmakuHandOver::attach(PlayerSession& session, const QString& program, const HistoryEpisode& episode) {
    attachFor(session, program, episode, m_title, m_subjectId);
}

DanmakuHandOver::Attach DanmakuHandOver::attacher(const QString& program) {
    QPointer<DanmakuHandOver> self(this);
    const QString title = m_title;
    const int subjectId = m_subjectId;
    return [self, program, title, subjectId](PlayerSession& session, const HistoryEpisode& episode) {
        if (self)
            self->attachFor(session, program, episode, title, subjectId);
    };
}

void DanmakuHandOver::attachFor(PlayerSession& session, const QString& program, const HistoryEpisode& episode,
                                const QString& title, int subjectId) {
    const Configuration& config = *Configuration::getInstance();
    const PlayerSession::Kind kind = PlayerSession::kindOf(program);
    if (!config.danmaku_enabled || kind == PlayerSession::Kind::Other || title.trimmed().isEmpty())
        return;
    auto track = std::make_shared<DanmakuTrack>();
    session.attachDanmaku(episode, track);

    DanmakuFetch::Request request;
    request.base = m_net.endpoints.DANMAKU_API;
    request.options = m_net.http.page;
    // A redirect may lead elsewhere; no reply may lead to this machine or its network.
    request.options.addressPolicy = m_net.endpoints.strangerPolicy();
    request.appId = config.danmaku_app_id;
    request.cacheFolder = UserPaths::current().cacheDir() + QStringLiteral("/danmaku");
    request.subjectId = subjectId;
    request.title = SubjectMatch::cleaned(title);
    request.number = DanmakuFetch::episodeNumber(episode.name, episode.index);
    request.style = style(config);
    // The secret comes from its store on the store's own worker; the fetch starts when it is here.
    auto fetch = std::make_shared<Fetch>(Fetch{request, track, episode.name});
    SecretStore::read(secretKind(), this, [this, fetch](const QString& secret) {
        fetch->request.appSecret = secret;
        start(fetch);
    });
}

void DanmakuHandOver::start(const std::shared_ptr<Fetch>& fetch) {
    const DanmakuFetch::Request& request = fetch->request;
    if (DanmakuClient::isDefaultService(request.base) &&
        (request.appId.trimmed().isEmpty() || request.appSecret.trimmed().isEmpty())) {
        fetch->track->setNone();
        failed(fetch->episode, needsCredentials());
        return;
    }
    const QString episode = fetch->episode;
    m_job = Worker::run<DanmakuFetch::Outcome>(
        QStringLiteral("弹幕"), m_back, m_back->token().child(),
        [fetch] { return DanmakuFetch::run(fetch->request, *fetch->track, CancelToken::current()); },
        [this, episode](const DanmakuFetch::Outcome& outcome) {
            if (!outcome.said.isEmpty())
                say(episode, outcome.said);
        },
        [this, episode](const QString& cause) { failed(episode, cause); });
}

void DanmakuHandOver::say(const QString& episode, const QString& what) {
    if (m_console)
        m_console(QStringLiteral("弹幕（%1）：%2").arg(TextUtil::elide(episode, kEpisodeChars), what));
}

void DanmakuHandOver::failed(const QString& episode, const QString& cause) {
    if (!m_console)
        return;
    if (cause == needsCredentials()) {
        if (!m_toldCredentials)
            m_console(cause);
        m_toldCredentials = true;
    } else if (cause == DanmakuClient::refusal()) {
        if (!m_toldRefused)
            m_console(cause);
        m_toldRefused = true;
    } else {
        say(episode, QStringLiteral("未能载入（%1），播放时没有弹幕")
                         .arg(TextUtil::elide(cause, TextUtil::kLabelChars)));
    }
}
