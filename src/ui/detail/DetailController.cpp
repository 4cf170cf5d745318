#include "detail/DetailController.h"

#include "base/R.h"
#include "base/TextUtil.h"
#include "common/ByName.h"
#include "common/Styles.h"
#include "common/WebUtil.h"
#include "detail/EpisodeButton.h"
#include "detail/SeriesAccount.h"
#include "detail/SeriesFacts.h"
#include "detail/SourceSwitch.h"
#include "follow/FollowController.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "library/ContinueEntry.h"
#include "library/EpisodeNumber.h"
#include "library/HistoryStore.h"
#include "mainwindow/Consoles.h"
#include "mainwindow/PageStack.h"
#include "mainwindow/SourceChoice.h"
#include "sources/animedb/AnimeSubject.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

DetailController::DetailController(QWidget* page, const NetContext& net, std::shared_ptr<HandBack> handBack,
                                   Consoles* consoles, SourceChoice* sources, PageStack* pages,
                                   std::shared_ptr<HistoryStore> history, FollowController* follows,
                                   AnimeDbController* animeDb, BangumiAccountController* account,
                                   QObject* parent)
    : QObject(parent), detailFinish(new DetailFinish(this)), m_net(net), m_handBack(std::move(handBack)),
      m_consoles(consoles), m_sources(sources), m_pages(pages), m_history(std::move(history)),
      m_follows(follows), m_btnFollowSeries(byName<QPushButton>(page, "btnFollowSeries")),
      m_lblTitle(byName<QLabel>(page, "lblTitle")), m_lblTime(byName<QLabel>(page, "lblTime")),
      m_lblArea(byName<QLabel>(page, "lblArea")), m_lblStars(byName<QLabel>(page, "lblStars")),
      m_lblType(byName<QLabel>(page, "lblType")), m_lblCover(byName<QLabel>(page, "lblCover")),
      m_gridBtns(byName<QGridLayout>(page, "gridBtns")), m_scrollBtns(byName<QWidget>(page, "scrollBtns")) {
    EpisodeButton::styleList(m_scrollBtns);
    m_facts = new SeriesFacts(page, animeDb, account, this);
    m_btnFollowSeries->setStyleSheet(FOLLOW_TOGGLE_STYLE);
    comboRoads = new QComboBox(byName<QWidget>(page, "widgetDesc"));
    comboRoads->setObjectName(QStringLiteral("comboRoads"));
    comboRoads->setToolTip(QStringLiteral("线路"));
    comboRoads->setMinimumWidth(90);
    comboRoads->setStyleSheet(QStringLiteral("font: 10pt \"微软雅黑\""));
    comboRoads->hide();
    byName<QHBoxLayout>(page, "layoutTitle")->insertWidget(1, comboRoads);
    connect(comboRoads, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DetailController::_switchRoad);
    connect(m_btnFollowSeries, &QPushButton::clicked, m_follows, &FollowController::setFollowed);
    connect(m_follows, &FollowController::followedChanged, this, [this](bool on) {
        m_btnFollowSeries->setChecked(on);
        m_btnFollowSeries->setText(on ? QStringLiteral("已追番") : QStringLiteral("追番"));
    });
    // The switch wins over the source of the page on screen.
    connect(m_sources, &SourceChoice::switched, this, [this] {
        m_pageAdapter.reset();
        m_pageHeaders = {};
    });
}

std::shared_ptr<CrawlUtil> DetailController::adapter() const {
    return m_pageAdapter ? m_pageAdapter : m_sources->current();
}

PlayerHeaders DetailController::headers() const {
    if (m_pageAdapter)
        return m_pageHeaders;
    const int number = m_sources->interfaceIndex();
    return m_sources->sources().has(number) ? m_sources->headersOf(number) : PlayerHeaders();
}

SourceKey DetailController::sourceKey() const {
    return m_sources->sources().keyOf(m_interface);
}

int DetailController::indexOf(const QString& name) const {
    for (int i = 1; i <= detailResult->size(); ++i)
        if (detailResult->value(i).first == name)
            return i;
    return 0;
}

void DetailController::markContinue(const ContinueEntry& entry) {
    // Watched to its end: the series opens with nothing marked to continue.
    m_continueName = entry.next || entry.ended ? QString() : entry.episode;
    m_continueIndex = entry.ended ? 0 : entry.index;
}

PlayOrigin DetailController::pageOrigin() const {
    const Sources& list = m_sources->sources();
    PlayOrigin origin;
    origin.number = m_interface;
    origin.key = list.keyOf(m_interface);
    origin.sourceName = list.has(m_interface) ? list.at(m_interface).name : QString();
    origin.item = m_item;
    origin.adapter = adapter();
    origin.table = detailResult;
    origin.headers = headers();
    return origin;
}

void DetailController::detail(const SearchItem& item, int source) {
    const Sources& list = m_sources->sources();
    // The series opens where "换源" took it last.
    if (const auto chosen = m_switch
                                ? m_switch->chosenFor(item, source > 0 ? source : m_sources->interfaceIndex())
                                : std::nullopt) {
        m_consoles->log_secondary(
            QStringLiteral("「%1」上次换到了「%2」，从那里打开")
                .arg(TextUtil::elide(item.title, TextUtil::kLabelChars),
                     TextUtil::elide(list.at(chosen->first).name, TextUtil::kLabelChars)));
        detail(chosen->second, chosen->first);
        return;
    }
    currentEName = item.title;
    m_item = item;
    // A card that names its source opens through it; the history keeps that source.
    const int number = source > 0 ? source : m_sources->interfaceIndex();
    m_interface = list.has(number) ? number : 1;
    m_pageAdapter = source > 0 ? list.make(source, m_net) : nullptr;
    m_pageHeaders = source > 0 ? m_sources->headersOf(source) : PlayerHeaders();
    m_continueName.clear();
    m_continueIndex = 0;
    ++m_generation;
    m_follows->clearSeries();
    m_btnFollowSeries->setEnabled(false);
    showRoads({});
    // Back returns where the series was opened from: the results, or the welcome page's cards.
    m_pages->showDetail();
    clearEpisodeButtons();
    m_consoles->log_secondary(QStringLiteral("正在访问「") + item.title + QStringLiteral("」"));
    m_consoles->log_secondary(QStringLiteral("正在获取详情信息"));
    m_consoles->log_secondary(QStringLiteral("..."));
    auto show = [](QLabel* label, const QString& value) {
        label->setText(value.trimmed() == R::string::NONE ? QStringLiteral("暂无")
                                                          : TextUtil::elide(value, TextUtil::kLabelChars));
    };
    show(m_lblTitle, item.title);
    show(m_lblTime, item.time);
    show(m_lblArea, item.area);
    show(m_lblStars, item.stars);
    // No source knows a series' type: the layout's placeholder beside "类型：" would read as one.
    show(m_lblType, QString());
    setLabelImg(m_lblCover, item.cover);
    emit seriesOpened(item.title);
    m_facts->lookUp(
        item.title, item.time,
        [this, title = item.title](const AnimeSubject& subject) { m_history->setSubject(title, subject.id); },
        [this](const AnimeSubject& subject) {
            emit subjectMatched(subject.id);
            // The match may join what was watched of the series on other sources.
            if (!m_buttons.isEmpty())
                readWatched();
        });

    // A newer click supersedes the request still running: it stops, and nothing of it shows.
    m_token.cancel();
    m_token = m_handBack->token().child();
    const std::shared_ptr<CrawlUtil> pageAdapter = adapter();
    const QString url = item.url;
    const LogSink sink = m_consoles->sink(m_token);
    thread_detail = Worker::run<QList<CrawlUtil::Road>>(
        QStringLiteral("详情"), m_handBack, m_token,
        [pageAdapter, url, sink] {
            try {
                return pageAdapter->roads(sink, url);
            } catch (const Failure& failure) {
                // A failed series page is quiet, but a refused address is no passing trouble.
                if (AddressPolicy::isRefusal(failure.message()))
                    sink(failure.message());
                throw;
            }
        },
        [this](const QList<CrawlUtil::Road>& roads) {
            showRoads(roads);
            // A new table, not a change to the old one: a running grab keeps the table it started with.
            const auto current = std::make_shared<EpisodeTable>(roads.value(0).second);
            detailResult = current;
            emit detailFinish->signal();
            _detailFinish(*current);
        });
}

void DetailController::showRoads(const QList<CrawlUtil::Road>& roads) {
    m_roads = roads;
    const QSignalBlocker quiet(comboRoads);
    comboRoads->clear();
    for (int i = 0; i < roads.size(); ++i)
        comboRoads->addItem(roads[i].first.isEmpty()
                                ? QStringLiteral("线路%1").arg(i + 1)
                                : TextUtil::elide(roads[i].first, TextUtil::kLabelChars));
    // One list needs no choice.
    comboRoads->setVisible(roads.size() > 1);
}

void DetailController::_switchRoad(int road) {
    if (road < 0 || road >= m_roads.size())
        return;
    detailResult = std::make_shared<EpisodeTable>(m_roads[road].second);
    clearEpisodeButtons();
    fillEpisodeButtons(*detailResult);
    ++m_generation;
    readWatched();
    m_consoles->log_secondary(
        QStringLiteral("已切换到%1，总集数：%2").arg(comboRoads->itemText(road)).arg(detailResult->size()));
}

void DetailController::_detailFinish(const EpisodeTable& table) {
    if (table.isEmpty())
        return;
    m_consoles->log_secondary(QStringLiteral("番剧获取完毕!"));
    m_consoles->log_secondary(QStringLiteral("「") + currentEName + QStringLiteral("」 总集数：") +
                              QString::number(table.size()));
    fillEpisodeButtons(table);
    emit episodesShown();
    m_btnFollowSeries->setEnabled(true);
    m_follows->showSeries(sourceKey(), m_item, table);
    m_history->setKnown(sourceKey(), m_item.url, table.size(), EpisodeNumber::firstOf(table));
    readWatched();
}

void DetailController::readWatched() {
    const quint64 generation = m_generation;
    m_history->progressOf(sourceKey(), m_item, *detailResult, m_handBack,
                          [this, generation](const QVector<HistoryEpisode>& saved) {
                              if (generation == m_generation)
                                  markWatched(saved);
                          });
}

void DetailController::clearEpisodeButtons() {
    m_buttons.clear();
    while (QLayoutItem* first = m_gridBtns->takeAt(0)) {
        delete first->widget();
        delete first;
    }
}

void DetailController::fillEpisodeButtons(const EpisodeTable& table) {
    // Showing a button in a visible grid lays the whole grid out again, once per button. The grid
    // stays off while the buttons go in and is laid out once at the end.
    m_gridBtns->setEnabled(false);
    int row = 0;
    int column = 0;
    for (int n = 1; n <= table.size(); ++n) {
        const QString name = table.value(n).first;
        const QString link = table.value(n).second;
        auto* button = new EpisodeButton(TextUtil::elide(name, TextUtil::kLabelChars), m_scrollBtns);
        connect(button, &QPushButton::clicked, this, [this, name, link] { emit episodeClicked(name, link); });
        m_buttons.push_back(button);
        if (m_continueName.isEmpty() ? n == m_continueIndex : name == m_continueName)
            button->setContinueHere(true);
        button->setFixedSize(120, 35);
        m_gridBtns->addWidget(button, row, column);
        // Now, while the grid is off: the layout would show it later, one relayout each.
        button->show();
        if (++column == 7) {
            column = 0;
            ++row;
        }
    }
    m_gridBtns->setEnabled(true);
    // Grown to hold every row first: laid out in the old size, the buttons would be crammed into view,
    // all repainted, and placed a second time once the scroll area grows the list.
    m_scrollBtns->resize(m_scrollBtns->size().expandedTo(m_scrollBtns->minimumSizeHint()));
    m_gridBtns->activate();
    QStringList names;
    for (int n = 1; n <= table.size(); ++n)
        names << table.value(n).first;
    m_facts->seriesAccount->setButtons(m_buttons, names);
}

void DetailController::markWatched(const QVector<HistoryEpisode>& saved) {
    QHash<QString, const HistoryEpisode*> byName;
    for (const HistoryEpisode& e : saved)
        byName.insert(e.name, &e);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const HistoryEpisode* e = byName.value(detailResult->value(i + 1).first);
        if (!m_buttons[i] || !e)
            continue;
        // Played without a known length (another player): a short line still says "seen".
        m_buttons[i]->setWatched(e->finished ? 1.0 : e->duration > 0 ? e->position / e->duration : 0.0);
    }
}
