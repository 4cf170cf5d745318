#include "playback/PlaybackController.h"

#include "animedb/BangumiAccountController.h"
#include "base/Configuration.h"
#include "base/TextUtil.h"
#include "common/ByName.h"
#include "detail/DetailController.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "library/BangumiMarks.h"
#include "library/EpisodeNumber.h"
#include "library/HistoryStore.h"
#include "detail/SourceSwitch.h"
#include "mainwindow/Consoles.h"
#include "playback/DanmakuHandOver.h"
#include "player/FoundPlayer.h"
#include "player/PlayerSession.h"
#include "player/VideoUtil.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>

namespace {
// Dynamic property holding a label's text before it was shortened for display.
constexpr char kFullText[] = "lumoraFullText";
} // namespace

PlaybackController::PlaybackController(QWidget* root, const NetContext& net,
                                       std::shared_ptr<HandBack> handBack, Consoles* consoles,
                                       DetailController* detail, std::shared_ptr<HistoryStore> history,
                                       BangumiAccountController* account, QObject* parent)
    : QObject(parent), m_net(net), m_handBack(std::move(handBack)), m_consoles(consoles), m_detail(detail),
      m_history(std::move(history)), m_config(Configuration::getInstance()), m_account(account),
      m_danmaku(new DanmakuHandOver(net, m_handBack, consoles->sink(), this)),
      m_btnGetAllLinks(byName<QPushButton>(root, "btnGetAllLinks")),
      m_btnNext(byName<QPushButton>(root, "btnNext")),
      m_lblEpisode(byName<QLabel>(root, "lblLastPlayEpisodeNum")),
      m_lblSeries(byName<QLabel>(root, "lblLastPlayEpisodeName")) {
    connect(m_btnGetAllLinks, &QPushButton::clicked, this, &PlaybackController::getAllLinks);
    connect(m_btnNext, &QPushButton::clicked, this, &PlaybackController::playNext);
    m_history->setRecording(m_config->record_history);
    connect(m_config->notifier(), &SettingsNotifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("record_history"))
            m_history->setRecording(m_config->record_history);
    });
}

void PlaybackController::reset() {
    m_btnGetAllLinks->setEnabled(false);
    m_btnNext->setEnabled(false);
    m_lblEpisode->setText(QStringLiteral("第0集"));
    m_lblEpisode->setProperty(kFullText, QVariant());
    m_lblSeries->setText(QStringLiteral("无"));
}

std::optional<QString> PlaybackController::playing() const {
    const QVariant name = m_lblEpisode->property(kFullText);
    return name.isValid() ? std::optional<QString>(name.toString()) : std::nullopt;
}

void PlaybackController::allowGrab() {
    m_btnGetAllLinks->setEnabled(true);
}

void PlaybackController::play(const QString& name, const QString& link) {
    m_lblSeries->setText(TextUtil::elide(m_detail->title(), TextUtil::kLabelChars));
    showPlaying(name);
    m_btnNext->setEnabled(true);
    // The newest click wins: an earlier resolution still running starts no player and writes nothing.
    m_playToken.cancel();
    if (!m_detail->adapter()->playsPages() && link.right(5).toLower() == QLatin1String(".html")) {
        m_consoles->log_secondary(QStringLiteral("非常抱歉！可能此接口不适合这部番剧><"));
        m_consoles->log_secondary(QStringLiteral("可以尝试在抓取里的链接播放，或着切换搜索接口！"));
        return;
    }
    m_consoles->log_secondary(QStringLiteral("正在播放：") + name);
    m_playToken = m_handBack->token().child();
    HistoryEpisode episode;
    episode.name = name;
    episode.index = m_detail->indexOf(name);
    const PlayOrigin origin = m_detail->pageOrigin();
    if (m_detail->item().url.isEmpty()) {
        resolveAndPlay(origin, link, episode, 0, m_playToken);
        return;
    }
    // The saved position is asked for now, not at the detail fetch: a player may have saved since.
    const CancelToken token = m_playToken;
    ++m_positionLookups;
    m_history->progressOf(origin.key, m_detail->item(), *m_detail->table(), m_handBack,
                          [this, origin, link, episode, token](const QVector<HistoryEpisode>& saved) {
                              --m_positionLookups;
                              if (token.isCancelled())
                                  return;
                              double startAt = 0;
                              for (const HistoryEpisode& e : saved)
                                  if (e.name == episode.name)
                                      startAt = HistoryStore::resumePoint(e);
                              resolveAndPlay(origin, link, episode, startAt, token);
                          });
}

void PlaybackController::resolveAndPlay(const PlayOrigin& origin, const QString& link,
                                        const HistoryEpisode& episode, double startAt,
                                        const CancelToken& token) {
    // Resolution may wait on the network, so it runs on a worker; the players are read now, on the
    // GUI thread, where the settings live.
    const std::shared_ptr<CrawlUtil> adapter = origin.adapter;
    const std::optional<QString> pot = m_config->player_pot_path;
    const std::optional<QString> vlc = m_config->player_vlc_path;
    const auto stream = streamFor(origin.headers);
    m_resolve = Worker::run<AdFreeStream::Outcome>(
        QStringLiteral("解析"), m_handBack, token,
        [adapter, link, stream] { return stream(adapter->getVideoUrl(link)); },
        [this, pot, vlc, episode, startAt, origin, token](const AdFreeStream::Outcome& played) {
            _resolved(played, pot, vlc, episode, startAt, origin, token);
        },
        [this, origin, episode, startAt, token](const QString& cause) {
            playElsewhere(origin, episode, startAt, unresolved(cause), token);
        });
}

void PlaybackController::playElsewhere(const PlayOrigin& origin, const HistoryEpisode& episode,
                                       double startAt, const QString& failureLine, const CancelToken& token) {
    const bool trying =
        m_switch && m_switch->playElsewhere(origin, episode, failureLine, token,
                                            [this, startAt, token](const EpisodeFallback::Played& played) {
                                                _resolved(played.stream, m_config->player_pot_path,
                                                          m_config->player_vlc_path, played.from.episode,
                                                          startAt, played.from.origin, token);
                                            });
    if (!trying)
        m_consoles->log_secondary(failureLine);
}

QString PlaybackController::unresolved(const QString& cause) {
    const QString line = QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
    // A refused address is no passing trouble: the line says which.
    return AddressPolicy::isRefusal(cause) ? line + QStringLiteral("（") + cause + QStringLiteral("）")
                                           : line;
}

PlayerHeaders PlaybackController::downloadHeaders() const {
    PlayerHeaders headers = m_grabHeaders;
    headers.cutAds = m_config->cut_ads && (headers.cutAds || m_config->cut_ads_all_sources);
    return headers;
}

std::function<AdFreeStream::Outcome(const QString&)>
PlaybackController::streamFor(const PlayerHeaders& headers) const {
    const bool cut = m_config->cut_ads && (headers.cutAds || m_config->cut_ads_all_sources);
    HttpOptions options = m_net.http.page;
    options.addressPolicy = headers.addressPolicy;
    return [cut, options, headers](const QString& address) {
        // Refused here, before the playlist is read or anything reaches a player.
        if (VideoUtil::isSafeLink(address) && !headers.addressPolicy.allowsUrl(address))
            throw Failure(AddressPolicy::refusal(address));
        return cut ? AdFreeStream::prepare(address, options, headers)
                   : AdFreeStream::Outcome{address, address, {}};
    };
}

void PlaybackController::_resolved(const AdFreeStream::Outcome& stream, const std::optional<QString>& potSet,
                                   const std::optional<QString>& vlcSet, const HistoryEpisode& episode,
                                   double startAt, const PlayOrigin& origin, const CancelToken& token) {
    const PlayerHeaders& headers = origin.headers;
    m_consoles->log_secondary(QStringLiteral("真实视频播放链接：") + stream.found);
    if (!stream.said.isEmpty())
        m_consoles->log_secondary(stream.said);
    const QString& address = stream.address;
    // The player this address needs, when not set, is the one installed, for this play only.
    std::optional<QString> potPath = potSet;
    std::optional<QString> vlcPath = vlcSet;
    const bool backup = VideoUtil::isPlaylist(address);
    std::optional<QString>& needed = backup ? vlcPath : potPath;
    const QString found = backup ? FoundPlayer::backup() : FoundPlayer::main();
    if (FoundPlayer::unset(needed) && !found.isEmpty()) {
        needed = found;
        m_consoles->log_secondary(
            QStringLiteral("未设置%1，使用找到的 %2")
                .arg(backup ? QStringLiteral("备用播放器") : QStringLiteral("主播放器"), found));
    }
    const LogSink sink = m_consoles->sink();
    const std::optional<QString> program = VideoUtil::programFor(address, potPath, vlcPath);
    if (origin.item.url.isEmpty() || !program) {
        VideoUtil::play(address, potPath, vlcPath, sink, CancelToken(), {}, headers);
        return;
    }
    HistorySeries series;
    series.interfaceIndex = origin.key.interfaceIndex;
    series.rule = origin.key.rule;
    series.item = origin.item;
    series.known = origin.table ? origin.table->size() : 0;
    series.firstNumber = origin.table ? EpisodeNumber::firstOf(*origin.table) : 0;
    auto session = PlayerSession::create(*program, m_history, series, episode, startAt, sink);
    m_danmaku->attach(*session, *program, episode);
    const std::shared_ptr<HandBack> to = m_handBack;
    Chain chain;
    const bool playOn = m_config->play_on && PlayerSession::kindOf(*program) == PlayerSession::Kind::Mpv;
    // Play on goes on along the source that played.
    if (playOn)
        chain = {session, origin.adapter, origin.table,       *program,
                 potPath, vlcPath,        streamFor(headers), m_danmaku->attacher(*program)};
    if (m_config->auto_switch_source)
        session->setOnNoProgress([this, to, origin, episode, startAt, token] {
            to->post([this, origin, episode, startAt, token] {
                if (!token.isCancelled())
                    playElsewhere(origin, episode, startAt,
                                  SourceSwitch::noProgressLine(episode.name, origin.sourceName), token);
            });
        });
    // mpv moved on along its playlist: the read-out follows what it plays, and the one after is queued.
    session->setOnEpisode([this, to, chain, playOn](const HistoryEpisode& now) {
        to->post([this, chain, playOn, now] {
            showPlaying(now.name);
            if (playOn)
                queueAfter(chain, now.index);
        });
    });
    // Watched to its end: marked on the user's Bangumi account too.
    session->setOnFinished([to, marks = QPointer<BangumiMarks>(m_account->marks()),
                            item = m_detail->item()](const HistoryEpisode& done) {
        to->post([marks, item, done] {
            if (marks)
                marks->markFinished(item.title, item.time, done.name, done.index);
        });
    });
    // Closing the window ends the watching, never the player.
    VideoUtil::play(address, potPath, vlcPath, sink, m_handBack->token().child(), session, headers);
    if (playOn)
        queueAfter(chain, episode.index);
}

void PlaybackController::queueAfter(const Chain& chain, int index) {
    if (index < 1 || index >= chain.table->size() || chain.session.expired())
        return;
    HistoryEpisode next;
    next.index = index + 1;
    next.name = chain.table->value(next.index).first;
    const QString link = chain.table->value(next.index).second;
    const std::shared_ptr<CrawlUtil> adapter = chain.adapter;
    const auto stream = chain.stream;
    m_playOn = Worker::run<AdFreeStream::Outcome>(
        QStringLiteral("连播"), m_handBack, m_handBack->token().child(),
        [adapter, link, stream] { return stream(adapter->getVideoUrl(link)); },
        [this, chain, next](const AdFreeStream::Outcome& played) {
            const std::shared_ptr<PlayerSession> session = chain.session.lock();
            if (!session)
                return;
            if (!played.said.isEmpty())
                m_consoles->log_secondary(played.said);
            const QString& address = played.address;
            // Only what the same player would play goes on its playlist.
            if (VideoUtil::programFor(address, chain.potPath, chain.vlcPath) != chain.program) {
                m_consoles->log_secondary(
                    QStringLiteral("「%1」要用另一个播放器播放，自动连播到此为止，请点击该集播放。")
                        .arg(TextUtil::elide(next.name, TextUtil::kLabelChars)));
                return;
            }
            chain.danmaku(*session, next);
            if (!session->appendToPlaylist(address, next))
                m_consoles->log_secondary(
                    QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。"));
        },
        [this](const QString& cause) { m_consoles->log_secondary(unresolved(cause)); });
}

void PlaybackController::showPlaying(const QString& name) {
    m_lblEpisode->setText(TextUtil::elide(name, TextUtil::kLabelChars));
    // playNext reads the name back; the label may show it shortened.
    m_lblEpisode->setProperty(kFullText, name);
}

void PlaybackController::getAllLinks() {
    if (isGrabbing()) {
        m_consoles->log(QStringLiteral("正在抓取链接中！请稍后再试！"));
        return;
    }
    // The adapter and the table current at the click; the table is shared, not copied.
    const std::shared_ptr<CrawlUtil> adapter = m_detail->adapter();
    const std::shared_ptr<EpisodeTable> table = m_detail->table();
    m_grabHeaders = m_detail->headers();
    const CancelToken token = m_handBack->token().child();
    const LogSink sink = m_consoles->sink(token);
    const std::shared_ptr<HandBack> to = m_handBack;
    // Each new name is put in place on this thread while the job waits; a closing window cancels the
    // job instead of leaving it waiting.
    const NameWriter rename = [to, table, token](int number, const QString& name) {
        const auto done = std::make_shared<QSemaphore>();
        if (!to->post([table, number, name, done] {
                (*table)[number].first = name;
                done->release();
            }))
            return false;
        while (!done->tryAcquire(1, 50))
            if (token.isCancelled())
                return false;
        return true;
    };
    thread_getAllLinks = Worker::start(
        QStringLiteral("getLinks"),
        [adapter, table, sink, rename] { adapter->getAllLinks(table, sink, rename); }, token);
}

void PlaybackController::playNext() {
    const std::shared_ptr<EpisodeTable> table = m_detail->table();
    const int count = table->size();
    if (count == 0)
        return;
    const QVariant full = m_lblEpisode->property(kFullText);
    const QString current = full.isValid() ? full.toString() : m_lblEpisode->text();
    int n = 1;
    for (int i = 1; i <= count; ++i) {
        if (table->value(i).first == current) {
            n = i + 1;
            break;
        }
    }
    if (n > count)
        --n;
    play(table->value(n).first, table->value(n).second);
}
