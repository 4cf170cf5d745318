#include "detail/SourceSwitch.h"

#include "base/TextUtil.h"
#include "detail/SourceSwitchDialog.h"
#include "player/SourceFinder.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

QString shortName(const QString& text) {
    return TextUtil::elide(text, TextUtil::kLabelChars);
}

// The page's own series as one of the sources that carry it.
SourceMatch asMatch(const PlayOrigin& origin) {
    SourceMatch own;
    own.number = origin.number;
    own.source = origin.sourceName;
    own.item = origin.item;
    if (origin.table)
        own.roads.push_back({QString(), *origin.table});
    return own;
}

} // namespace

SourceSwitch::SourceSwitch(const NetContext& net, std::shared_ptr<HandBack> back, Host host, QObject* parent)
    : QObject(parent), m_net(net), m_back(std::move(back)), m_host(std::move(host)) {}

SourceSwitch::~SourceSwitch() = default;

QPushButton* SourceSwitch::button(QWidget* parent) {
    if (m_button)
        return m_button;
    m_button = new QPushButton(QStringLiteral("换源"), parent);
    m_button->setObjectName(QStringLiteral("btnSwitchSource"));
    m_button->setToolTip(QStringLiteral("在其他接口中查找这部番剧"));
    connect(m_button, &QPushButton::clicked, this, &SourceSwitch::showChoice);
    return m_button;
}

bool SourceSwitch::isRunning() const {
    for (const Finding& finding : m_finding)
        if (finding.finder->isRunning())
            return true;
    return m_fallback && m_fallback->isRunning();
}

QString SourceSwitch::noProgressLine(const QString& episode, const QString& source) {
    return QStringLiteral("%1 在「%2」无法播放").arg(shortName(episode), shortName(source));
}

QString SourceSwitch::switchedLine(const QString& episode, const QString& from, const QString& to) {
    return noProgressLine(episode, from) + QStringLiteral("，改从「%1」播放").arg(shortName(to));
}

void SourceSwitch::withSources(const PlayOrigin& origin,
                               std::function<void(const QVector<SourceMatch>&)> done) {
    const QString key = SourceFinder::seriesKey(origin.item.title);
    const auto known = m_known.constFind(key);
    if (known != m_known.constEnd()) {
        done(*known);
        return;
    }
    const auto running = m_finding.find(key);
    if (running != m_finding.end()) {
        running->waiting.push_back(std::move(done));
        return;
    }
    // A search of its own for each series: one asked for another series meanwhile supersedes none.
    Finding& finding = m_finding[key];
    finding.finder = std::make_shared<SourceFinder>(m_back);
    finding.waiting.push_back(std::move(done));
    QSet<int> leftOut = m_host.leftOut();
    leftOut.insert(origin.number);
    const SourceMatch own = asMatch(origin);
    finding.finder->find(m_host.sources(), m_net, origin.item.title, leftOut,
                         [this, key, own](const QVector<SourceMatch>& found) {
                             QVector<SourceMatch> all{own};
                             all += found;
                             // Nothing found may be a passing failure of every site: asked again later.
                             if (!found.isEmpty())
                                 m_known.insert(key, all);
                             // Taken out first: the finder ends once its last handler has returned.
                             const Finding ended = m_finding.take(key);
                             for (const auto& callback : ended.waiting)
                                 callback(all);
                         });
}

bool SourceSwitch::playElsewhere(const PlayOrigin& failed, const HistoryEpisode& episode,
                                 const QString& failureLine, const CancelToken& token,
                                 std::function<void(const EpisodeFallback::Played&)> play) {
    if (!m_host.automatic() || failed.item.url.isEmpty() ||
        SourceFinder::seriesKey(failed.item.title).isEmpty())
        return false;
    m_host.say(
        QStringLiteral("%1，正在其他接口中查找…").arg(noProgressLine(episode.name, failed.sourceName)));
    withSources(failed, [this, failed, episode, failureLine, token, play](const QVector<SourceMatch>& all) {
        if (token.isCancelled())
            return;
        // The sources as loaded now: one removed since the search is not tried.
        QVector<SourceMatch> others;
        for (SourceMatch match : all) {
            match.number = m_host.sources().numberOf(match.source);
            if (match.number > 0 && match.source != failed.sourceName &&
                !failed.triedBefore.contains(match.source))
                others.push_back(match);
        }
        QVector<EpisodeFallback::Try> tries =
            EpisodeFallback::triesFor(others, episode.name, failed.table ? *failed.table : EpisodeTable(),
                                      m_host.originOf, m_host.streamOf);
        // At most so many others for one play, however many of them then fail in the player.
        tries = tries.mid(0, qMax(0, EpisodeFallback::kMaxTries - int(failed.triedBefore.size())));
        for (EpisodeFallback::Try& t : tries)
            t.origin.triedBefore = failed.triedBefore + QStringList{failed.sourceName};
        if (tries.isEmpty()) {
            m_host.say(failureLine + (!failed.triedBefore.isEmpty() ? QStringLiteral("（其他接口也无法播放）")
                                      : others.isEmpty() ? QStringLiteral("（没有找到有这部番剧的其他接口）")
                                                         : QStringLiteral("（其他接口没有这一集）")));
            return;
        }
        const QString from = failed.sourceName;
        const int count = tries.size();
        m_fallback = EpisodeFallback::run(
            tries, m_back, token,
            [this, episode, from, play](const EpisodeFallback::Played& played) {
                m_host.say(switchedLine(episode.name, from, played.from.origin.sourceName));
                play(played);
            },
            [this, failureLine, count](const QString&) {
                m_host.say(failureLine + QStringLiteral("（另外 %1 个接口也无法播放）").arg(count));
            });
    });
    return true;
}

std::optional<std::pair<int, SearchItem>> SourceSwitch::chosenFor(const SearchItem& item, int number) const {
    const auto chosen = m_chosen.constFind(SourceFinder::seriesKey(item.title));
    if (chosen == m_chosen.constEnd())
        return std::nullopt;
    const int there = m_host.sources().numberFor(chosen->source);
    if (there == 0 || there == number)
        return std::nullopt;
    return std::make_pair(there, chosen->item);
}

void SourceSwitch::setChosen(const QVector<ChosenSource>& chosen) {
    m_choicesRead = true;
    for (const ChosenSource& c : chosen)
        if (!m_chosen.contains(c.titleKey))
            m_chosen.insert(c.titleKey, c);
}

void SourceSwitch::showChoice() {
    const PlayOrigin page = m_host.page();
    if (page.item.url.isEmpty() || !page.table || page.table->isEmpty()) {
        m_host.say(QStringLiteral("番剧的剧集还没有获取完毕，请稍后再换源"));
        return;
    }
    if (SourceFinder::seriesKey(page.item.title).isEmpty()) {
        m_host.say(QStringLiteral("这部番剧的标题无法用来查找其他接口"));
        return;
    }
    if (m_dialog)
        m_dialog->close();
    auto* dialog = new SourceSwitchDialog(page.item.title, m_button ? m_button->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    const QString episode = m_host.episodeOnPage();
    dialog->checkAutomatic->setChecked(m_host.automatic());
    connect(dialog->checkAutomatic, &QCheckBox::toggled, this, [this](bool on) { m_host.setAutomatic(on); });
    connect(dialog, &SourceSwitchDialog::chosen, this,
            [this, episode](const SourceMatch& match) { choose(match, episode); });
    dialog->open();
    const QPointer<SourceSwitchDialog> shown = dialog;
    const QString current = page.sourceName;
    withSources(page, [shown, current](const QVector<SourceMatch>& all) {
        if (shown)
            shown->showSources(all, current);
    });
}

void SourceSwitch::choose(const SourceMatch& chosen, const QString& episode) {
    SourceMatch match = chosen;
    match.number = m_host.sources().numberOf(match.source);
    if (match.number == 0) {
        m_host.say(QStringLiteral("「%1」已不在接口列表中").arg(shortName(match.source)));
        return;
    }
    const PlayOrigin page = m_host.page();
    const QString key = SourceFinder::seriesKey(page.item.title);
    m_chosen.insert(key, {key, m_host.sources().keyOf(match.number), match.item});
    m_host.remember(page.item.title, match);
    QString there;
    for (const Road& road : match.roads)
        if (const int place =
                SourceFinder::sameEpisode(road.second, episode, page.table ? *page.table : EpisodeTable())) {
            there = road.second.value(place).first;
            break;
        }
    m_host.say(
        QStringLiteral("换源：从「%1」打开「%2」").arg(shortName(match.source), shortName(match.item.title)));
    m_host.open(match, there);
}
