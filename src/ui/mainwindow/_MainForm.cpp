#include "mainwindow/_MainForm.h"

#include "animedb/AnimeDbController.h"
#include "animedb/BangumiAccountController.h"
#include "base/Configuration.h"
#include "base/SecretStore.h"
#include "base/UserPaths.h"
#include "detail/DetailController.h"
#include "detail/SeriesFacts.h"
#include "detail/SourceSwitch.h"
#include "common/Styles.h"
#include "follow/FollowController.h"
#include "jobs/HandBack.h"
#include "library/ContinueEntry.h"
#include "library/HistoryStore.h"
#include "mainwindow/Consoles.h"
#include "mainwindow/PageStack.h"
#include "mainwindow/SourceChoice.h"
#include "mainwindow/StartupChecks.h"
#include "playback/DanmakuHandOver.h"
#include "playback/PlaybackController.h"
#include "search/SearchBarWidget.h"
#include "search/SearchController.h"
#include "base/TextUtil.h"
#include "welcome/WatchingPanel.h"
#include "welcome/WelcomeWidget.h"

static_assert(_MainForm::kFollowCheckDelayMs == StartupChecks::kFollowCheckDelayMs);
static_assert(_MainForm::kRuleCheckDelayMs == StartupChecks::kRuleCheckDelayMs);
static_assert(_MainForm::kConsoleLines == Consoles::kConsoleLines);

_MainForm::_MainForm(const NetContext& net, QObject* parent)
    : QObject(parent), m_net(net), m_handBack(HandBack::to(this)) {}

_MainForm::~_MainForm() {
    // Running jobs are cancelled, not awaited; their results and console lines are dropped.
    m_handBack->close();
}

void _MainForm::init() {
    txtSearchword = new SearchBarWidget(widget_2);
    gridSearchBar->addWidget(txtSearchword, 0, 0);
    initVars();
    welcome();
    do_connect();
    func();
    refreshContinue();
}

void _MainForm::initVars() {
    // The window the layout was built on: the controllers find their widgets there by name.
    QWidget* root = stackedWidget->window();
    config = Configuration::getInstance();
    m_consoles = new Consoles(root, m_handBack, this);
    m_pages = new PageStack(root, this);
    m_sources = new SourceChoice(root, m_net, m_consoles, this);
    // Opens on the store's own worker: a slow or broken database never holds up the window.
    m_history = std::make_shared<HistoryStore>(UserPaths::current().dataDir() + QStringLiteral("/lumora.db"),
                                               m_consoles->sink());
    m_follows = new FollowController(m_history, m_net, m_sources->adapterFor(), m_consoles->sink(), this);
    connect(m_sources, &SourceChoice::sourcesChanged, m_follows,
            [this] { m_follows->setAdapterFor(m_sources->adapterFor()); });
    m_sources->load();
    welcomeWidget = new WelcomeWidget(pageWelcome);
    gridWelcome->addWidget(welcomeWidget, 0, 0);
    animeDb = new AnimeDbController(m_net, m_consoles->sink(), this);
    SecretStore::setNotice(m_consoles->sink());
    bangumiAccount = new BangumiAccountController(animeDb->api(), m_history, m_consoles->sink(), this);
    m_detail = new DetailController(pageDetail, m_net, m_handBack, m_consoles, m_sources, m_pages, m_history,
                                    m_follows, animeDb, bangumiAccount, this);
    m_playback = new PlaybackController(root, m_net, m_handBack, m_consoles, m_detail, m_history,
                                        bangumiAccount, this);
    m_search = new SearchController(
        root, m_net, m_handBack, m_consoles, m_sources, m_pages, [this] { return m_detail->isRunning(); },
        this);
    m_startup = new StartupChecks(m_net, m_handBack, m_consoles, m_follows, this);
    searchFinish = m_search->searchFinish;
    detailFinish = m_detail->detailFinish;
    updateSignal = m_startup->updateSignal;
    btnVerify = m_search->btnVerify;
    comboRoads = m_detail->comboRoads;
    danmaku = m_playback->danmaku();
    lblScoreCaption = m_detail->facts()->lblScoreCaption;
    lblScore = m_detail->facts()->lblScore;
    lblBangumiLink = m_detail->facts()->lblBangumiLink;
    lblSummary = m_detail->facts()->lblSummary;
    seriesAccount = m_detail->facts()->seriesAccount;
    createSwitch();
}

void _MainForm::createSwitch() {
    SourceSwitch::Host host;
    host.sources = [this]() -> const Sources& { return m_sources->sources(); };
    host.leftOut = [this] {
        const QList<int>& unverified = m_search->unverified();
        return m_sources->deprecatedNumbers() + QSet<int>(unverified.begin(), unverified.end());
    };
    host.page = [this] { return m_detail->pageOrigin(); };
    host.episodeOnPage = [this] { return m_playback->playing().value_or(m_detail->continueName()); };
    host.originOf = [this](const SourceMatch& match) {
        return m_sources->originOf(match.number, match.item);
    };
    host.streamOf = [this](const PlayOrigin& origin) { return m_playback->streamFor(origin.headers); };
    host.say = [this](const QString& line) { log_secondary(line); };
    host.open = [this](const SourceMatch& match, const QString& episode) {
        m_detail->detail(match.item, match.number);
        m_detail->setContinueName(episode);
    };
    host.automatic = [this] { return config->auto_switch_source; };
    host.setAutomatic = [this](bool on) {
        config->auto_switch_source = on;
        QString error;
        if (!config->save(&error))
            log_secondary(QStringLiteral("设置未能保存：%1").arg(error));
    };
    host.remember = [this](const QString& title, const SourceMatch& match) {
        m_history->chooseSource(title, m_sources->sources().keyOf(match.number), match.item);
    };
    m_switch = new SourceSwitch(m_net, m_handBack, host, this);
    m_detail->setSwitch(m_switch);
    m_playback->setSwitch(m_switch);
    m_history->chosenSources(m_handBack,
                             [this](const QVector<ChosenSource>& chosen) { m_switch->setChosen(chosen); });
}

void _MainForm::welcome() {
    m_startup->welcome();
}

void _MainForm::do_connect() {
    connect(m_pages, &PageStack::changed, this, &_MainForm::pageChanged);
    connect(btnBack, &QPushButton::clicked, this, &_MainForm::back);
    QPushButton* btnSwitch = m_switch->button(btnFollowSeries->parentWidget());
    btnSwitch->setStyleSheet(FOLLOW_TOGGLE_STYLE);
    btnSwitch->setMinimumSize(btnFollowSeries->minimumSize());
    btnSwitch->setMaximumSize(btnFollowSeries->maximumSize());
    layoutTitle->insertWidget(layoutTitle->indexOf(btnFollowSeries), btnSwitch);
    connect(m_search, &SearchController::cardClicked, m_detail, &DetailController::detail);
    connect(m_detail, &DetailController::episodeClicked, m_playback, &PlaybackController::play);
    connect(m_detail, &DetailController::episodesShown, m_playback, &PlaybackController::allowGrab);
    connect(m_detail, &DetailController::seriesOpened, danmaku, &DanmakuHandOver::setSeries);
    connect(m_detail, &DetailController::subjectMatched, danmaku, &DanmakuHandOver::setSubject);
    connect(m_consoles, &Consoles::ruleNewsClicked, this, &_MainForm::ruleRepositoryRequested);
    connect(welcomeWidget, &WelcomeWidget::continueClicked, this, &_MainForm::continueWith);
    connect(welcomeWidget, &WelcomeWidget::airingClicked, m_search, &SearchController::searchAiring);
    connect(welcomeWidget, &WelcomeWidget::timetableRequested, this,
            [this] { animeDb->openTimetable(welcomeWidget->window()); });
    connect(animeDb, &AnimeDbController::todayReady, welcomeWidget, &WelcomeWidget::showToday);
    connect(animeDb, &AnimeDbController::chosen, m_search, &SearchController::searchAiring);
    connect(animeDb, &AnimeDbController::hidden, this, [this] {
        welcomeWidget->hideToday();
        hideFacts();
    });
    connect(bangumiAccount, &BangumiAccountController::watchingReady, welcomeWidget->watchingPanel,
            &WatchingPanel::setWatching);
    connect(bangumiAccount, &BangumiAccountController::signedOut, welcomeWidget->watchingPanel,
            &WatchingPanel::clear);
    connect(welcomeWidget->watchingPanel, &WatchingPanel::chosen, m_search, &SearchController::searchAiring);
    connect(m_follows, &FollowController::followsChanged, this,
            [this] { welcomeWidget->showFollowNews(m_follows->withNewEpisodes()); });
    connect(m_follows, &FollowController::openRequested, this,
            [this](const FollowEntry& entry) { openSeries(entry.source(), entry.item); });
}

void _MainForm::func() {
    m_follows->reload();
    animeDb->start();
    bangumiAccount->start();
    m_startup->schedule();
}

void _MainForm::log(const QString& msg) {
    m_consoles->log(msg);
}

void _MainForm::log_secondary(const QVariant& msg) {
    m_consoles->log_secondary(msg);
}

LogSink _MainForm::consoleSink(const CancelToken& token) {
    return m_consoles->sink(token);
}

void _MainForm::search() {
    m_search->search();
}

void _MainForm::verify(int number) {
    m_search->verify(number);
}

void _MainForm::searchAiring(const AnimeSubject& subject) {
    m_search->searchAiring(subject);
}

const QList<SearchItem>& _MainForm::results() const {
    return m_search->results();
}

void _MainForm::detail(const SearchItem& item) {
    m_detail->detail(item);
}

void _MainForm::continueWith(const ContinueEntry& entry) {
    if (openSeries(entry.series.source(), entry.series.item))
        m_detail->markContinue(entry);
}

bool _MainForm::openSeries(const SourceKey& source, const SearchItem& item) {
    const int number = m_sources->sources().numberFor(source);
    if (number == 0) {
        log_secondary(Sources::unavailable(source) + QStringLiteral("，无法打开「") +
                      TextUtil::elide(item.title, TextUtil::kLabelChars) + QStringLiteral("」"));
        return false;
    }
    m_sources->choose(number);
    detail(item);
    return true;
}

const EpisodeTable& _MainForm::episodes() const {
    return *m_detail->table();
}

const QVector<QPointer<EpisodeButton>>& _MainForm::episodeButtons() const {
    return m_detail->episodeButtons();
}

void _MainForm::showFacts(const AnimeSubject& subject) {
    m_detail->facts()->show(subject);
}

void _MainForm::hideFacts() {
    m_detail->facts()->hide();
}

QString _MainForm::scoreLine(const AnimeSubject& subject) {
    return SeriesFacts::scoreLine(subject);
}

void _MainForm::play(const QString& name, const QString& link) {
    m_playback->play(name, link);
}

void _MainForm::playNext() {
    m_playback->playNext();
}

void _MainForm::getAllLinks() {
    m_playback->getAllLinks();
}

bool _MainForm::isGrabbing() const {
    return m_playback->isGrabbing();
}

PlayerHeaders _MainForm::downloadHeaders() const {
    return m_playback->downloadHeaders();
}

void _MainForm::pageChanged() {
    // Back on the welcome page: what was just watched comes first.
    if (m_pages->current() == PageStack::Page::Welcome)
        refreshContinue();
    m_playback->reset();
}

void _MainForm::back() {
    m_pages->back();
}

const Sources& _MainForm::sources() const {
    return m_sources->sources();
}

int _MainForm::interfaceIndex() const {
    return m_sources->interfaceIndex();
}

bool _MainForm::allSourcesChosen() const {
    return m_sources->allSourcesChosen();
}

FollowCheck::AdapterFor _MainForm::adapterFor() const {
    return m_sources->adapterFor();
}

void _MainForm::changeInterface() {
    m_sources->changeInterface();
}

void _MainForm::addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers,
                          const QString& label) {
    m_sources->addSource(name, std::move(make), headers, label);
}

void _MainForm::addRule(const Rule& rule) {
    m_sources->addRule(rule);
}

void _MainForm::removeRule(const QString& name) {
    m_sources->removeRule(name);
}

void _MainForm::startUpdateCheck() {
    m_startup->startUpdateCheck();
}

void _MainForm::startRuleCheck() {
    m_startup->startRuleCheck();
}

bool _MainForm::updateCheckScheduled() const {
    return m_startup->updateCheckScheduled();
}

QString _MainForm::repositoryAddress() const {
    return m_startup->repositoryAddress();
}

QString _MainForm::ruleNewsLine(int updatable) {
    return Consoles::ruleNewsLine(updatable);
}

void _MainForm::refreshContinue() {
    m_history->recent(
        WelcomeWidget::kContinueCards, m_handBack,
        [this](const QVector<ContinueEntry>& entries) { welcomeWidget->showContinue(entries); });
}

bool _MainForm::isRunning(Job job) const {
    switch (job) {
    case Job::Search:
        return m_search->isRunning();
    case Job::Detail:
        return m_detail->isRunning();
    case Job::Grab:
        return m_playback->isGrabbing();
    case Job::UpdateCheck:
        return m_startup->updateCheckRunning();
    case Job::Resolve:
        return m_playback->isResolving();
    case Job::PlayOn:
        return m_playback->isPlayingOn();
    case Job::RuleCheck:
        return m_startup->ruleCheckRunning();
    }
    return false;
}

bool _MainForm::anyRunning() const {
    if (m_playback->isLookingUp() || m_search->isAllRunning() || animeDb->isRunning() ||
        bangumiAccount->isRunning() || m_switch->isRunning())
        return true;
    for (Job job :
         {Job::Search, Job::Detail, Job::Grab, Job::UpdateCheck, Job::Resolve, Job::PlayOn, Job::RuleCheck})
        if (isRunning(job))
            return true;
    return false;
}
