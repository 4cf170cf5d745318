#include "mainwindow/_MainForm.h"

#include "base/Configuration.h"
#include "search/CaptchaDialog.h"
#include "base/ConsoleLog.h"
#include "base/Endpoints.h"
#include "animedb/AnimeDbController.h"
#include "playback/DanmakuHandOver.h"
#include "animedb/BangumiAccountController.h"
#include "base/SecretStore.h"
#include "detail/SeriesAccount.h"
#include "library/BangumiMarks.h"
#include "welcome/WatchingPanel.h"
#include "sources/animedb/AnimeSubject.h"
#include "sources/animedb/BangumiApi.h"
#include "follow/FollowController.h"
#include "base/R.h"
#include "common/Styles.h"
#include "base/UserPaths.h"
#include "sources/AllSearch.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "base/TextUtil.h"
#include "base/UpdateCheck.h"
#include "player/VideoUtil.h"
#include "player/FoundPlayer.h"
#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "rules/MediaFinder.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/CatalogueCache.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleFile.h"
#include "rules/RuleVerification.h"
#include "rules/RuleRepository.h"
#include "player/PlayerSession.h"
#include "library/EpisodeNumber.h"
#include "library/HistoryStore.h"
#include "library/ContinueEntry.h"
#include "common/ImageLoader.h"
#include "common/WebUtil.h"
#include "search/ItemWidget.h"
#include "search/SearchBarWidget.h"
#include "welcome/WelcomeWidget.h"
#include "detail/EpisodeButton.h"
#include "detail/SourceSwitch.h"
#include "player/EpisodeFallback.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QScrollBar>
#include <QSemaphore>
#include <QTime>
#include <QTimer>

namespace {
// A slice of card building: a frame's time, so that the window keeps painting and answering.
constexpr qint64 kCardSliceMs = 8;
// Dynamic property holding a label's text before it was shortened for display.
constexpr char kFullText[] = "lumoraFullText";
} // namespace

_MainForm::_MainForm(const NetContext& net, QObject* parent)
    : QObject(parent), net(net), handBack(HandBack::to(this)) {
    allSearch = std::make_unique<AllSearch>(handBack);
}

_MainForm::~_MainForm() {
    // Running jobs are cancelled, not awaited; their results and console lines are dropped.
    handBack->close();
}

QPointer<QThread> _MainForm::handle(Job job) const {
    switch (job) {
    case Job::Search:
        return thread_search;
    case Job::Detail:
        return thread_detail;
    case Job::Grab:
        return thread_getAllLinks;
    case Job::UpdateCheck:
        return thread_getUpdates;
    case Job::Resolve:
        return thread_resolve;
    case Job::PlayOn:
        return thread_playOn;
    case Job::RuleCheck:
        return thread_ruleCheck;
    }
    return nullptr;
}

bool _MainForm::isRunning(Job job) const {
    return running(handle(job));
}

bool _MainForm::anyRunning() const {
    if (positionLookups > 0 || allSearch->isRunning() || (animeDb && animeDb->isRunning()) ||
        (bangumiAccount && bangumiAccount->isRunning()) || (switcher && switcher->isRunning()))
        return true;
    for (Job job :
         {Job::Search, Job::Detail, Job::Grab, Job::UpdateCheck, Job::Resolve, Job::PlayOn, Job::RuleCheck})
        if (isRunning(job))
            return true;
    return false;
}

bool _MainForm::updateCheckScheduled() const {
    return updateTimer && updateTimer->isActive();
}

void _MainForm::init() {
    txtSearchword = new SearchBarWidget(widget_2);
    gridSearchBar->addWidget(txtSearchword, 0, 0);
    initVars();
    loadRules();
    // Filled before the selector is connected: filling it is no switch.
    comboSelectInterface->clear();
    comboSelectInterface->addItems(sourceList.selectorEntries());
    selectorFilled = true;
    EpisodeButton::styleList(scrollBtns);
    welcome();
    do_connect();
    func();
    refreshContinue();
}

void _MainForm::loadRules() {
    // The rules shipped with an installed program, then the user's own: of two with one name, the
    // newer version wins, and of two equal versions the user's, the copy they may have edited. Beside
    // a portable program both are the same folder.
    const QString own = RuleBook::defaultFolder();
    const QString shipped = UserPaths::current().resourceHome() + QStringLiteral("/rules");
    QStringList folders;
    if (QFileInfo(shipped).isDir() &&
        QFileInfo(shipped).canonicalFilePath() != QFileInfo(own).canonicalFilePath())
        folders << shipped;
    folders << own;
    const LogSink console2 = consoleSink(handBack->token());
    QStringList order;
    QHash<QString, Rule> byName;
    for (const QString& folder : folders) {
        // A missing folder is only a start without rules; anything else in its place is said.
        if (!QFileInfo::exists(folder))
            continue;
        RuleBook book(folder, Sources::reservedNames());
        book.load(console2);
        for (const Rule& rule : book.rules()) {
            if (!byName.contains(rule.name))
                order << rule.name;
            else if (RuleFile::compareVersions(rule.version, byName[rule.name].version) < 0)
                continue;
            byName.insert(rule.name, rule);
        }
    }
    for (const QString& name : order)
        addRule(byName.value(name));
}

void _MainForm::addRule(const Rule& rule) {
    const int number = sourceList.numberOf(rule.name);
    if (Sources::isReservedName(rule.name)) {
        consoleSink(handBack->token())(QStringLiteral("规则“%1”与已有接口同名，未载入。").arg(rule.name));
        return;
    }
    const QString resolver = MediaFinder::defaultResolverPath();
    Sources::Factory make = [rule, resolver](const NetContext& n) {
        return std::make_shared<RuleAdapter>(rule, n, resolver);
    };
    ImageLoader::instance()->allowSite(rule.baseURL);
    const PlayerHeaders headers{rule.referer, rule.userAgent, rule.adBlocker,
                                AddressPolicy::stranger(rule.baseURL)};
    const QString label = RuleFile::displayName(rule);
    if (rule.deprecated)
        deprecatedRules.insert(rule.name);
    else
        deprecatedRules.remove(rule.name);
    if (number == 0) {
        addSource(rule.name, std::move(make), headers, label);
        return;
    }
    // A newer version of a listed rule: the next search of that source uses it.
    sourceList.replace(number, std::move(make), headers, label);
    if (selectorFilled)
        comboSelectInterface->setItemText(number - 1, label);
    if (interfaceIndex() == number)
        crawlImpl = sourceList.make(number, net);
    if (followController)
        followController->setAdapterFor(adapterFor());
}

void _MainForm::removeRule(const QString& name) {
    const int number = sourceList.numberOf(name);
    if (number <= Sources::kBuiltIns)
        return;
    const bool wasCurrent = interfaceIndex() == number;
    deprecatedRules.remove(name);
    sourceList.remove(number);
    if (selectorFilled) {
        // Quietly: the switch that follows is made once, below.
        const QSignalBlocker block(comboSelectInterface);
        comboSelectInterface->removeItem(number - 1);
        if (wasCurrent)
            comboSelectInterface->setCurrentIndex(0);
    }
    if (wasCurrent)
        changeInterface();
    if (followController)
        followController->setAdapterFor(adapterFor());
}

QString _MainForm::repositoryAddress() const {
    const QString own = config ? config->rules_repository.trimmed() : QString();
    return own.isEmpty() ? net.endpoints.RULES_REPOSITORY : own;
}

void _MainForm::startRuleCheck() {
    if (ruleCheckStarted)
        return;
    ruleCheckStarted = true;
    const QString folder = RuleRepository::folderAddress(repositoryAddress());
    if (folder.isEmpty())
        return;
    const HttpOptions options = net.http.page;
    const QString cacheFolder = CatalogueCache::defaultFolder();
    const QString rulesFolder = RuleBook::defaultFolder();
    const QString recordPath = RepositoryRecord::defaultPath();
    const CancelToken token = handBack->token().child();
    // Only says something when there is something to update; nothing is changed either way.
    thread_ruleCheck = Worker::run<std::optional<int>>(
        QStringLiteral("ruleCheck"), handBack, token,
        [folder, options, token, cacheFolder, rulesFolder, recordPath] {
            return RuleRepository::dailyCheck(folder, options, token, CatalogueCache(cacheFolder, folder),
                                              rulesFolder, recordPath);
        },
        [this](const std::optional<int>& updatable) {
            if (updatable && *updatable > 0)
                log_secondary(ruleNewsLine(*updatable));
        });
}

bool _MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (console2 && watched == console2->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QString line = console2->cursorForPosition(mouse->pos()).block().text();
        if (mouse->button() == Qt::LeftButton && line.contains(QStringLiteral("规则仓库：")) &&
            line.endsWith(QStringLiteral("条规则可以更新")))
            emit ruleRepositoryRequested();
    }
    return QObject::eventFilter(watched, event);
}

void _MainForm::initVars() {
    config = Configuration::getInstance();
    crawlImpl = sourceList.make(1, net);
    // Opens on the store's own worker: a slow or broken database never holds up the window.
    historyStore = std::make_shared<HistoryStore>(
        UserPaths::current().dataDir() + QStringLiteral("/lumora.db"), consoleSink(handBack->token()));
    historyStore->setRecording(config->record_history);
    followController =
        new FollowController(historyStore, net, adapterFor(), consoleSink(handBack->token()), this);
    welcomeWidget = new WelcomeWidget(pageWelcome);
    gridWelcome->addWidget(welcomeWidget, 0, 0);
    animeDb = new AnimeDbController(net, consoleSink(handBack->token()), this);
    danmaku = new DanmakuHandOver(net, handBack, consoleSink(handBack->token()), this);
    SecretStore::setNotice(consoleSink(handBack->token()));
    bangumiAccount =
        new BangumiAccountController(animeDb->api(), historyStore, consoleSink(handBack->token()), this);
    SourceSwitch::Host host;
    host.sources = [this]() -> const Sources& { return sourceList; };
    host.leftOut = [this] { return deprecatedNumbers() + QSet<int>(unverified.begin(), unverified.end()); };
    host.page = [this] { return pageOrigin(); };
    host.episodeOnPage = [this] {
        const QVariant playing = lblLastPlayEpisodeNum->property(kFullText);
        return playing.isValid() ? playing.toString() : continueName;
    };
    host.originOf = [this](const SourceMatch& match) { return originOf(match.number, match.item); };
    host.streamOf = [this](const PlayOrigin& origin) { return streamFor(origin.headers); };
    host.say = [this](const QString& line) { log_secondary(line); };
    host.open = [this](const SourceMatch& match, const QString& episode) {
        detail(match.item, match.number);
        continueName = episode;
    };
    host.automatic = [this] { return config->auto_switch_source; };
    host.setAutomatic = [this](bool on) {
        config->auto_switch_source = on;
        QString error;
        if (!config->save(&error))
            log_secondary(QStringLiteral("设置未能保存：%1").arg(error));
    };
    host.remember = [this](const QString& title, const SourceMatch& match) {
        historyStore->chooseSource(title, sourceList.keyOf(match.number), match.item);
    };
    switcher = new SourceSwitch(net, handBack, host, this);
    historyStore->chosenSources(handBack,
                                [this](const QVector<ChosenSource>& chosen) { switcher->setChosen(chosen); });
    searchFinish = new SearchFinish(this);
    detailFinish = new DetailFinish(this);
    updateSignal = new UpdateSignal(this);
}

void _MainForm::welcome() {
    log(R::string::WELCOME);
    log_secondary(QStringLiteral("请搜索！"));
    if (!UserPaths::current().problem().isEmpty())
        log_secondary(UserPaths::current().problem());
    if (!config->loadWarning().isEmpty())
        log_secondary(config->loadWarning());
    // Otherwise the search only fails later with the built-in hosts' answer, which hides the cause.
    if (!Endpoints::currentProblem().isEmpty())
        log_secondary(Endpoints::currentProblem());
}

void _MainForm::do_connect() {
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &_MainForm::pageChanged);
    connect(btnSearch, &QPushButton::clicked, this, &_MainForm::search);
    connect(btnBack, &QPushButton::clicked, this, &_MainForm::back);
    connect(btnGetAllLinks, &QPushButton::clicked, this, &_MainForm::getAllLinks);
    connect(btnNext, &QPushButton::clicked, this, &_MainForm::playNext);
    connect(comboSelectInterface, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &_MainForm::changeInterface);
    connect(welcomeWidget, &WelcomeWidget::continueClicked, this, &_MainForm::continueWith);
    connect(welcomeWidget, &WelcomeWidget::airingClicked, this, &_MainForm::searchAiring);
    connect(welcomeWidget, &WelcomeWidget::timetableRequested, this,
            [this] { animeDb->openTimetable(welcomeWidget->window()); });
    connect(animeDb, &AnimeDbController::todayReady, welcomeWidget, &WelcomeWidget::showToday);
    connect(animeDb, &AnimeDbController::chosen, this, &_MainForm::searchAiring);
    connect(animeDb, &AnimeDbController::hidden, this, [this] {
        welcomeWidget->hideToday();
        hideFacts();
    });
    connect(bangumiAccount, &BangumiAccountController::watchingReady, welcomeWidget->watchingPanel,
            &WatchingPanel::setWatching);
    connect(bangumiAccount, &BangumiAccountController::signedOut, welcomeWidget->watchingPanel,
            &WatchingPanel::clear);
    connect(welcomeWidget->watchingPanel, &WatchingPanel::chosen, this, &_MainForm::searchAiring);
    createFacts();
    btnFollowSeries->setStyleSheet(FOLLOW_TOGGLE_STYLE);
    comboRoads = new QComboBox(widgetDesc);
    comboRoads->setObjectName(QStringLiteral("comboRoads"));
    comboRoads->setToolTip(QStringLiteral("线路"));
    comboRoads->setMinimumWidth(90);
    comboRoads->setStyleSheet(QStringLiteral("font: 10pt \"微软雅黑\""));
    comboRoads->hide();
    layoutTitle->insertWidget(1, comboRoads);
    QPushButton* btnSwitch = switcher->button(btnFollowSeries->parentWidget());
    btnSwitch->setStyleSheet(FOLLOW_TOGGLE_STYLE);
    btnSwitch->setMinimumSize(btnFollowSeries->minimumSize());
    btnSwitch->setMaximumSize(btnFollowSeries->maximumSize());
    layoutTitle->insertWidget(layoutTitle->indexOf(btnFollowSeries), btnSwitch);
    btnVerify = new QPushButton(QStringLiteral("验证"), comboSelectInterface->parentWidget());
    btnVerify->setObjectName(QStringLiteral("btnVerify"));
    btnVerify->setToolTip(QStringLiteral("该接口需要先通过网站的验证"));
    btnVerify->setMinimumSize(QSize(52, 38));
    btnVerify->setStyleSheet(QStringLiteral("QPushButton{color: #ffb347; background: transparent; font: 12pt "
                                            "\"微软雅黑\"; border: 0}QPushButton:hover{color: #ffd08a}"));
    // Its room is kept while hidden, and the field gives up what the selector grows by: the bar
    // does not move under the pointer when the button appears or another entry is chosen.
    btnVerify->setFixedWidth(btnVerify->minimumWidth());
    QSizePolicy verifyPolicy = btnVerify->sizePolicy();
    verifyPolicy.setRetainSizeWhenHidden(true);
    btnVerify->setSizePolicy(verifyPolicy);
    btnVerify->hide();
    horizontalLayout->insertWidget(horizontalLayout->indexOf(comboSelectInterface) + 1, btnVerify);
    widget_2->setSizePolicy(QSizePolicy::Expanding, widget_2->sizePolicy().verticalPolicy());
    const auto keepBarWidth = [this] {
        widgetSearch->setMinimumWidth(qMax(400, widget_2->minimumWidth() +
                                                    comboSelectInterface->widestWidth() + btnVerify->width() +
                                                    btnSearch->width()));
    };
    connect(comboSelectInterface, &SourceSelector::fitted, this, keepBarWidth);
    keepBarWidth();
    connect(btnVerify, &QPushButton::clicked, this, [this] {
        if (unverified.size() == 1) {
            verify(unverified.first());
            return;
        }
        // Several sources: each gets its own entry.
        QMenu menu;
        for (const int number : unverified)
            menu.addAction(QStringLiteral("验证「%1」")
                               .arg(TextUtil::elide(sourceList.at(number).name, TextUtil::kLabelChars)),
                           this, [this, number] { verify(number); });
        menu.exec(btnVerify->mapToGlobal(QPoint(0, btnVerify->height())));
    });
    connect(comboRoads, qOverload<int>(&QComboBox::currentIndexChanged), this, &_MainForm::switchRoad);
    connect(btnFollowSeries, &QPushButton::clicked, followController, &FollowController::setFollowed);
    connect(followController, &FollowController::followedChanged, this, [this](bool on) {
        btnFollowSeries->setChecked(on);
        btnFollowSeries->setText(on ? QStringLiteral("已追番") : QStringLiteral("追番"));
    });
    connect(followController, &FollowController::followsChanged, this,
            [this] { welcomeWidget->showFollowNews(followController->withNewEpisodes()); });
    connect(followController, &FollowController::openRequested, this,
            [this](const FollowEntry& entry) { openSeries(entry.source(), entry.item); });
}

void _MainForm::func() {
    followController->reload();
    animeDb->start();
    bangumiAccount->start();
    console2->viewport()->installEventFilter(this);
    // A long run must not keep every line: the oldest go, and nobody undoes a console.
    for (QPlainTextEdit* console : {console1, console2}) {
        console->setMaximumBlockCount(kConsoleLines);
        console->setUndoRedoEnabled(false);
    }
    if (config->check_rule_updates)
        QTimer::singleShot(kRuleCheckDelayMs, this, &_MainForm::startRuleCheck);
    // After the update check: the sites are asked only once the window has settled.
    if (config->check_follows)
        QTimer::singleShot(kFollowCheckDelayMs, followController, [this] { followController->check(); });
    // Read once: turning the setting on later in the run starts no check.
    if (!config->checkUpdate)
        return;
    updateTimer = new QTimer(this);
    updateTimer->setSingleShot(true);
    connect(updateTimer, &QTimer::timeout, this, &_MainForm::startUpdateCheck);
    updateTimer->start(2000);
}

void _MainForm::startUpdateCheck() {
    if (updateCheckStarted)
        return;
    updateCheckStarted = true;
    const QString url = net.endpoints.UPDATE_PAGE_URL;
    const HttpOptions options = net.http.page;
    // Any failure ends quietly: no console line, no notice. The answer comes back through the
    // hand-back, so a closing window never receives it.
    thread_getUpdates = Worker::run<bool>(
        QStringLiteral("checkUpdate"), handBack, handBack->token().child(),
        [url, options] { return _checkUpdate(url, options); },
        [this](bool otherVersion) {
            if (otherVersion)
                emit updateSignal->signal();
        });
}

bool _MainForm::_checkUpdate(const QString& url, const HttpOptions& options) {
    return UpdateCheck::check(url, options);
}

void _MainForm::appendEntry(QPlainTextEdit* console, const QString& entry) {
    console->appendPlainText(entry);
    QTextCursor cursor = console->textCursor();
    cursor.movePosition(QTextCursor::End);
    console->setTextCursor(cursor);
}

static QString entryFor(const QString& msg) {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
           TextUtil::elide(msg.trimmed(), TextUtil::kConsoleChars);
}

void _MainForm::post(QPlainTextEdit* console, const QString& entry, const CancelToken& token) {
    if (QThread::currentThread() == thread()) {
        appendEntry(console, entry);
        return;
    }
    handBack->post([this, console, entry, token] {
        if (!token.isCancelled())
            appendEntry(console, entry);
    });
}

void _MainForm::log(const QString& msg) {
    const QString entry = entryFor(msg);
    qCInfo(lcConsole1).noquote() << entry;
    post(console1, entry, handBack->token());
}

void _MainForm::log_secondary(const QVariant& msg) {
    const QString entry = entryFor(msg.toString());
    qCInfo(lcConsole2).noquote() << entry;
    post(console2, entry, handBack->token());
}

LogSink _MainForm::consoleSink(const CancelToken& token) {
    // Holds the hand-back, never the controller: a worker may outlive it.
    const std::shared_ptr<HandBack> to = handBack;
    QPlainTextEdit* console = console2;
    return [this, to, console, token](const QString& msg) {
        if (token.isCancelled())
            return;
        const QString entry = entryFor(msg);
        qCInfo(lcConsole2).noquote() << entry;
        to->post([this, console, entry, token] {
            if (!token.isCancelled())
                appendEntry(console, entry);
        });
    };
}

void _MainForm::search() {
    // Only a search that starts keeps the fallback: a refused one must not lend it to the running one.
    const QString fallback = std::exchange(airingFallback, QString());
    if (isRunning(Job::Search)) {
        log(QStringLiteral("正在搜索中！请稍后再试！"));
        return;
    }
    if (isRunning(Job::Detail)) {
        log(QStringLiteral("正在获取详情中！请稍后再试！"));
        return;
    }
    searchFallback = fallback;
    // A search over every source still waiting for its slowest one is superseded, not waited for.
    allSearch->cancel();
    pendingCards.clear();
    unverified.clear();
    showVerifyButton();
    while (QLayoutItem* first = grid->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    searchword = txtSearchword->text().trimmed();
    stackedWidget->setCurrentIndex(1);
    log(QStringLiteral("正在搜索：「") + searchword + QStringLiteral("」"));
    log(QStringLiteral("..."));
    if (allSourcesChosen()) {
        searchAll();
        return;
    }
    // The worker keeps the adapter it started with, even if the interface changes meanwhile.
    const std::shared_ptr<CrawlUtil> adapter = crawlImpl;
    const QString word = searchword;
    const quint64 generation = ++searchGeneration;
    const int number = interfaceIndex();
    // The list comes back with the finish, so a stale finish can never meet a newer list.
    thread_search = Worker::run<QList<SearchItem>>(
        QStringLiteral("搜索"), handBack, handBack->token().child(),
        [adapter, word] { return adapter->parseSearchResult(CrawlUtil::parseJson(adapter->search(word))); },
        [this, generation](const QList<SearchItem>& items) {
            if (generation != searchGeneration)
                return;
            searchResult = items;
            emit searchFinish->signal();
            _searchFinished(items);
        },
        [this, generation, adapter, number](const QString& cause) {
            if (generation != searchGeneration)
                return;
            if (cause == RuleAdapter::needsVerification())
                needsVerification(number);
            // A rule's source says why: what it lacks, a verification page, a changed page.
            if (dynamic_cast<const RuleAdapter*>(adapter.get()))
                log(QStringLiteral("搜索失败：") + TextUtil::elide(cause, TextUtil::kLabelChars * 4));
            else
                log(QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！"));
        });
}

void _MainForm::_searchFinished(const QList<SearchItem>& items) {
    log(QStringLiteral("「") + searchword + QStringLiteral("」搜索完成！共%1项结果.").arg(items.size()));
    if (items.isEmpty() && searchByFallback())
        return;
    if (items.isEmpty()) {
        stackedWidget->setCurrentIndex(3);
        return;
    }
    for (const SearchItem& item : items)
        addCard(item);
}

void _MainForm::searchAll() {
    ++searchGeneration;
    allFound.clear();
    allAnswered = false;
    AllSearch::Handlers handlers;
    handlers.answered = [this](int number, const QList<SearchItem>& items) {
        const QString name = sourceList.at(number).name;
        log(items.isEmpty() ? name + QStringLiteral("：无结果")
                            : name + QStringLiteral("：%1项").arg(items.size()));
        for (const SearchItem& item : items)
            pendingCards.append(qMakePair(item, number));
        addPendingCards();
        allFound += items;
        allAnswered = true;
        searchResult = allFound;
    };
    handlers.failed = [this](int number, const QString& reason) {
        log(sourceList.at(number).name + QStringLiteral("：失败（") + reason + QStringLiteral("）"));
        if (reason == RuleAdapter::needsVerification())
            needsVerification(number);
    };
    const QSet<int> leftOut = deprecatedNumbers();
    const QString skipped =
        leftOut.isEmpty() ? QString() : QStringLiteral("（略过 %1 个已停用的规则）").arg(leftOut.size());
    handlers.ended = [this, skipped] {
        // As for one source: when every source failed there is no count, and page 1 stays empty.
        if (!allAnswered)
            return;
        emit searchFinish->signal();
        log(QStringLiteral("「") + searchword +
            QStringLiteral("」搜索完成！共%1项结果%2.").arg(allFound.size()).arg(skipped));
        if (allFound.isEmpty() && !searchByFallback())
            stackedWidget->setCurrentIndex(3);
    };
    allSearch->start(sourceList, net, searchword, handlers, leftOut);
}

QSet<int> _MainForm::deprecatedNumbers() const {
    // Rules the repository no longer keeps mostly name dead sites: each is still asked when chosen alone.
    QSet<int> leftOut;
    for (const QString& name : std::as_const(deprecatedRules))
        if (const int number = sourceList.numberOf(name))
            leftOut.insert(number);
    return leftOut;
}

bool _MainForm::searchByFallback() {
    if (searchFallback.isEmpty())
        return false;
    const QString next = std::exchange(searchFallback, QString());
    // After the search's own steps have ended: the search over every source is still in its handler.
    QTimer::singleShot(0, this, [this, next] {
        txtSearchword->setText(next);
        search();
    });
    return true;
}

void _MainForm::searchAiring(const AnimeSubject& subject) {
    const QString original = subject.name.trimmed();
    const QString first = subject.nameCn.trimmed().isEmpty() ? original : subject.nameCn.trimmed();
    if (first.isEmpty())
        return;
    const int all = comboSelectInterface->findText(Sources::allName());
    if (all >= 0)
        comboSelectInterface->setCurrentIndex(all);
    txtSearchword->setText(first);
    airingFallback = original != first ? original : QString();
    // From the timetable window: the results show in the main window.
    stackedWidget->window()->raise();
    stackedWidget->window()->activateWindow();
    search();
}

void _MainForm::createFacts() {
    // Below the facts the source gives: the database's score, a link to its page and the summary.
    lblScoreCaption = new QLabel(QStringLiteral("评分："), widgetDesc);
    lblScoreCaption->setFixedHeight(28);
    lblScoreCaption->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblScore = new QLabel(widgetDesc);
    lblScore->setObjectName(QStringLiteral("lblScore"));
    lblScore->setTextFormat(Qt::PlainText);
    lblScore->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblBangumiLink = new QLabel(widgetDesc);
    lblBangumiLink->setObjectName(QStringLiteral("lblBangumiLink"));
    lblBangumiLink->setTextFormat(Qt::RichText);
    lblBangumiLink->setOpenExternalLinks(true);
    lblBangumiLink->setStyleSheet(QStringLiteral("font: 10pt \"微软雅黑\""));
    lblBangumiLink->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* scoreRow = new QHBoxLayout;
    scoreRow->addWidget(lblScore, 1);
    seriesAccount = new SeriesAccount(bangumiAccount, widgetDesc, this);
    scoreRow->addWidget(seriesAccount->selector());
    scoreRow->addWidget(lblBangumiLink);
    lblSummary = new QLabel(widgetDesc);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setWordWrap(true);
    lblSummary->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblSummary->setStyleSheet(QStringLiteral("color: #9a9aa2; font: 10pt \"微软雅黑\""));
    // The style sheet's font, for the measures below.
    lblSummary->ensurePolished();
    lblSummary->setFixedHeight(kSummaryLines * QFontMetrics(lblSummary->font()).lineSpacing() + 4);
    // The facts box grows to hold the two new rows.
    widgetDesc->resize(widgetDesc->width(), 280);
    gridFacts->addWidget(lblScoreCaption, 5, 0);
    gridFacts->addLayout(scoreRow, 5, 1);
    gridFacts->addWidget(lblSummary, 6, 0, 1, 2);
    // The values take the room to spare: short ones stand beside their labels.
    gridFacts->setColumnStretch(1, 1);
    for (QLabel* value : {lblArea, lblTime, lblType, lblStars})
        value->setSizePolicy(QSizePolicy::Expanding, value->sizePolicy().verticalPolicy());
    hideFacts();
}

void _MainForm::hideFacts() {
    if (seriesAccount)
        seriesAccount->clear();
    for (QLabel* label : {lblScoreCaption, lblScore, lblBangumiLink, lblSummary})
        if (label)
            label->hide();
}

QString _MainForm::scoreLine(const AnimeSubject& subject) {
    QString line = subject.score > 0 ? QString::number(subject.score, 'f', 1) : QStringLiteral("暂无评分");
    if (subject.rank > 0)
        line += QStringLiteral("（第 %1 名）").arg(subject.rank);
    if (subject.episodes > 0)
        line += QStringLiteral("  共 %1 集").arg(subject.episodes);
    return line;
}

void _MainForm::showFacts(const AnimeSubject& subject) {
    const QString none = QStringLiteral("暂无");
    // What the source gave stays; the database fills only the empty ones.
    if (lblTime->text() == none && !subject.date.isEmpty())
        lblTime->setText(TextUtil::elide(subject.date, TextUtil::kLabelChars));
    if (lblType->text() == none && !subject.tags.isEmpty())
        lblType->setText(
            TextUtil::elide(subject.tags.mid(0, 5).join(QStringLiteral(" / ")), TextUtil::kLabelChars));
    lblScore->setText(scoreLine(subject));
    lblBangumiLink->setText(QStringLiteral("<a style=\"color: #ffb347\" href=\"%1\">在 Bangumi 查看</a>")
                                .arg(BangumiApi::subjectPage(subject.id)));
    const QString summary = subject.summary.simplified();
    if (summary.isEmpty()) {
        lblSummary->hide();
    } else {
        // Two lines at most; the whole text in the tooltip.
        const QFontMetrics metrics(lblSummary->font());
        const int width = qMax(200, widgetDesc->width() - 24);
        lblSummary->setText(metrics.elidedText(TextUtil::elide(summary, 2000), Qt::ElideRight,
                                               kSummaryLines * width - metrics.averageCharWidth() * 4));
        lblSummary->setToolTip(TextUtil::plainToolTip(subject.summary));
        lblSummary->show();
    }
    for (QLabel* label : {lblScoreCaption, lblScore, lblBangumiLink})
        label->show();
    seriesAccount->showSubject(subject.id);
}

void _MainForm::needsVerification(int number) {
    if (!unverified.contains(number))
        unverified.append(number);
    showVerifyButton();
}

void _MainForm::showVerifyButton() {
    if (!btnVerify)
        return;
    btnVerify->setVisible(!unverified.isEmpty());
    btnVerify->setToolTip(TextUtil::plainToolTip(
        unverified.size() == 1
            ? QStringLiteral("「%1」需要先通过网站的验证")
                  .arg(TextUtil::elide(sourceList.at(unverified.first()).name, TextUtil::kLabelChars))
            : QStringLiteral("%1 个接口需要先通过网站的验证").arg(unverified.size())));
}

void _MainForm::verify(int number) {
    const auto adapter = std::dynamic_pointer_cast<RuleAdapter>(sourceList.make(number, net));
    if (!sourceList.has(number) || !adapter)
        return;
    const QString name = TextUtil::elide(sourceList.at(number).name, TextUtil::kLabelChars);
    const QString why = RuleVerification::unsupported(adapter->rule());
    if (!why.isEmpty()) {
        log(QStringLiteral("「%1」验证失败：%2").arg(name, why));
        return;
    }
    log(QStringLiteral("正在打开「%1」的验证页面").arg(name));
    // The page loader lives as long as this object: a dialog cancelled or closed ends it.
    const auto verification = std::make_shared<RuleVerification>(
        adapter->rule(), net, MediaFinder::defaultResolverPath(), QByteArray(RuleAdapter::DEFAULT_UA));
    const QString address =
        adapter->searchRequest(searchword.isEmpty() ? txtSearchword->text().trimmed() : searchword).url;
    const CancelToken token = handBack->token().child();
    auto failed = [this, name](const QString& cause) {
        log(QStringLiteral("「%1」验证失败：%2")
                .arg(name, TextUtil::elide(cause, TextUtil::kLabelChars * 4)));
    };
    auto passed = [this, number, name] {
        unverified.removeAll(number);
        showVerifyButton();
        log(QStringLiteral("「%1」验证通过，重新搜索").arg(name));
        search();
    };
    // The site's picture is read on the worker: only a bounded, scaled image reaches this thread.
    struct Challenge {
        bool asked = false;
        CaptchaDialog::Picture picture;
    };
    Worker::run<Challenge>(
        QStringLiteral("验证"), handBack, token,
        [verification, address] {
            Challenge challenge;
            const QByteArray image = verification->begin(address);
            challenge.asked = !image.isEmpty();
            if (challenge.asked)
                challenge.picture = CaptchaDialog::readPicture(image);
            return challenge;
        },
        [this, verification, token, name, passed, failed](const Challenge& challenge) {
            if (!challenge.asked) {
                passed();
                return;
            }
            if (!challenge.picture.refusal.isEmpty()) {
                failed(challenge.picture.refusal);
                return;
            }
            auto* dialog = new CaptchaDialog(name, challenge.picture.image, stackedWidget->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QDialog::accepted, this, [this, verification, token, dialog, passed, failed] {
                const QString code = dialog->code();
                Worker::run<bool>(
                    QStringLiteral("验证"), handBack, token,
                    [verification, code] {
                        verification->answer(code);
                        return true;
                    },
                    [passed](bool) { passed(); }, failed);
            });
            connect(dialog, &QDialog::rejected, this,
                    [this, name] { log(QStringLiteral("已取消「%1」的验证").arg(name)); });
            dialog->open();
        },
        failed);
}

void _MainForm::addPendingCards() {
    if (cardsScheduled)
        return;
    cardsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        cardsScheduled = false;
        QElapsedTimer slice;
        slice.start();
        while (!pendingCards.isEmpty() && slice.elapsed() < kCardSliceMs) {
            const QPair<SearchItem, int> card = pendingCards.takeFirst();
            addCard(card.first, card.second);
        }
        if (!pendingCards.isEmpty())
            addPendingCards();
    });
}

void _MainForm::addCard(const SearchItem& item, int source) {
    const int n = grid->count();
    auto* card = new ItemWidget(item);
    if (source > 0)
        card->setSource(sourceList.at(source).name);
    connect(card->itemWidgetMouseRelease, &ItemWidgetMouseRelease::signal, this,
            [this, item, source] { detail(item, source); });
    grid->addWidget(card, n / 4, n % 4);
}

void _MainForm::detail(const SearchItem& item) {
    detail(item, 0);
}

void _MainForm::detail(const SearchItem& item, int source) {
    // The series opens where "换源" took it last.
    if (const auto chosen = switcher->chosenFor(item, source > 0 ? source : interfaceIndex())) {
        log_secondary(QStringLiteral("「%1」上次换到了「%2」，从那里打开")
                          .arg(TextUtil::elide(item.title, TextUtil::kLabelChars),
                               TextUtil::elide(sourceList.at(chosen->first).name, TextUtil::kLabelChars)));
        detail(chosen->second, chosen->first);
        return;
    }
    currentEName = item.title;
    currentItem = item;
    // A card that names its source opens through it; the history keeps that source.
    const int number = source > 0 ? source : interfaceIndex();
    currentInterface = sourceList.has(number) ? number : 1;
    pageAdapter = source > 0 ? sourceList.make(source, net) : nullptr;
    pageHeaders = source > 0 ? headersOf(source) : PlayerHeaders();
    continueName.clear();
    continueIndex = 0;
    ++detailGeneration;
    followController->clearSeries();
    btnFollowSeries->setEnabled(false);
    showRoads({});
    // Back returns where the series was opened from: the results, or the welcome page's cards.
    if (stackedWidget->currentIndex() != 2)
        detailFrom = stackedWidget->currentIndex();
    stackedWidget->setCurrentIndex(2);
    clearEpisodeButtons();
    log_secondary(QStringLiteral("正在访问「") + item.title + QStringLiteral("」"));
    log_secondary(QStringLiteral("正在获取详情信息"));
    log_secondary(QStringLiteral("..."));
    auto show = [](QLabel* label, const QString& value) {
        label->setText(value.trimmed() == R::string::NONE ? QStringLiteral("暂无")
                                                          : TextUtil::elide(value, TextUtil::kLabelChars));
    };
    show(lblTitle, item.title);
    show(lblTime, item.time);
    show(lblArea, item.area);
    show(lblStars, item.stars);
    // No source knows a series' type: the layout's placeholder beside "类型：" would read as one.
    show(lblType, QString());
    setLabelImg(lblCover, item.cover);
    hideFacts();
    const quint64 factsFor = detailGeneration;
    danmaku->setSeries(item.title);
    animeDb->lookUp(item.title, item.time, [this, factsFor, title = item.title](const AnimeSubject& subject) {
        historyStore->setSubject(title, subject.id);
        if (factsFor != detailGeneration)
            return;
        showFacts(subject);
        danmaku->setSubject(subject.id);
        // The match may join what was watched of the series on other sources.
        if (!buttons.isEmpty())
            readWatched();
    });

    // A newer click supersedes the request still running: it stops, and nothing of it shows.
    detailToken.cancel();
    detailToken = handBack->token().child();
    const std::shared_ptr<CrawlUtil> adapter = currentAdapter();
    const QString url = item.url;
    const LogSink sink = consoleSink(detailToken);
    thread_detail = Worker::run<QList<CrawlUtil::Road>>(
        QStringLiteral("详情"), handBack, detailToken,
        [adapter, url, sink] {
            try {
                return adapter->roads(sink, url);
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

void _MainForm::showRoads(const QList<CrawlUtil::Road>& roads) {
    detailRoads = roads;
    const QSignalBlocker quiet(comboRoads);
    comboRoads->clear();
    for (int i = 0; i < roads.size(); ++i)
        comboRoads->addItem(roads[i].first.isEmpty()
                                ? QStringLiteral("线路%1").arg(i + 1)
                                : TextUtil::elide(roads[i].first, TextUtil::kLabelChars));
    // One list needs no choice.
    comboRoads->setVisible(roads.size() > 1);
}

void _MainForm::switchRoad(int road) {
    if (road < 0 || road >= detailRoads.size())
        return;
    detailResult = std::make_shared<EpisodeTable>(detailRoads[road].second);
    clearEpisodeButtons();
    fillEpisodeButtons(*detailResult);
    ++detailGeneration;
    readWatched();
    log_secondary(
        QStringLiteral("已切换到%1，总集数：%2").arg(comboRoads->itemText(road)).arg(detailResult->size()));
}

void _MainForm::_detailFinish(const EpisodeTable& table) {
    if (table.isEmpty())
        return;
    log_secondary(QStringLiteral("番剧获取完毕!"));
    log_secondary(QStringLiteral("「") + currentEName + QStringLiteral("」 总集数：") +
                  QString::number(table.size()));
    fillEpisodeButtons(table);
    btnGetAllLinks->setEnabled(true);
    btnFollowSeries->setEnabled(true);
    followController->showSeries(sourceList.keyOf(currentInterface), currentItem, table);
    historyStore->setKnown(sourceList.keyOf(currentInterface), currentItem.url, table.size(),
                           EpisodeNumber::firstOf(table));
    readWatched();
}

void _MainForm::readWatched() {
    const quint64 generation = detailGeneration;
    historyStore->progressOf(sourceList.keyOf(currentInterface), currentItem, *detailResult, handBack,
                             [this, generation](const QVector<HistoryEpisode>& saved) {
                                 if (generation == detailGeneration)
                                     markWatched(saved);
                             });
}

void _MainForm::clearEpisodeButtons() {
    buttons.clear();
    while (QLayoutItem* first = gridBtns->takeAt(0)) {
        delete first->widget();
        delete first;
    }
}

void _MainForm::fillEpisodeButtons(const EpisodeTable& table) {
    // Showing a button in a visible grid lays the whole grid out again, once per button. The grid
    // stays off while the buttons go in and is laid out once at the end.
    gridBtns->setEnabled(false);
    int row = 0;
    int column = 0;
    for (int n = 1; n <= table.size(); ++n) {
        const QString name = table.value(n).first;
        const QString link = table.value(n).second;
        auto* button = new EpisodeButton(TextUtil::elide(name, TextUtil::kLabelChars), scrollBtns);
        connect(button, &QPushButton::clicked, this, [this, name, link] { play(name, link); });
        buttons.push_back(button);
        if (continueName.isEmpty() ? n == continueIndex : name == continueName)
            button->setContinueHere(true);
        button->setFixedSize(120, 35);
        gridBtns->addWidget(button, row, column);
        // Now, while the grid is off: the layout would show it later, one relayout each.
        button->show();
        if (++column == 7) {
            column = 0;
            ++row;
        }
    }
    gridBtns->setEnabled(true);
    // Grown to hold every row first: laid out in the old size, the buttons would be crammed into view,
    // all repainted, and placed a second time once the scroll area grows the list.
    scrollBtns->resize(scrollBtns->size().expandedTo(scrollBtns->minimumSizeHint()));
    gridBtns->activate();
    QStringList names;
    for (int n = 1; n <= table.size(); ++n)
        names << table.value(n).first;
    seriesAccount->setButtons(buttons, names);
}

void _MainForm::markWatched(const QVector<HistoryEpisode>& saved) {
    QHash<QString, const HistoryEpisode*> byName;
    for (const HistoryEpisode& e : saved)
        byName.insert(e.name, &e);
    for (int i = 0; i < buttons.size(); ++i) {
        const HistoryEpisode* e = byName.value(detailResult->value(i + 1).first);
        if (!buttons[i] || !e)
            continue;
        // Played without a known length (another player): a short line still says "seen".
        buttons[i]->setWatched(e->finished ? 1.0 : e->duration > 0 ? e->position / e->duration : 0.0);
    }
}

void _MainForm::refreshContinue() {
    historyStore->recent(
        WelcomeWidget::kContinueCards, handBack,
        [this](const QVector<ContinueEntry>& entries) { welcomeWidget->showContinue(entries); });
}

bool _MainForm::openSeries(const SourceKey& source, const SearchItem& item) {
    const int number = sourceList.numberFor(source);
    if (number == 0) {
        log_secondary(Sources::unavailable(source) + QStringLiteral("，无法打开「") +
                      TextUtil::elide(item.title, TextUtil::kLabelChars) + QStringLiteral("」"));
        return false;
    }
    if (number != interfaceIndex())
        comboSelectInterface->setCurrentIndex(number - 1);
    detail(item);
    return true;
}

void _MainForm::continueWith(const ContinueEntry& entry) {
    if (!openSeries(entry.series.source(), entry.series.item))
        return;
    // Watched to its end: the series opens with nothing marked to continue.
    continueName = entry.next || entry.ended ? QString() : entry.episode;
    continueIndex = entry.ended ? 0 : entry.index;
}

void _MainForm::pageChanged() {
    // Back on the welcome page: what was just watched comes first.
    if (stackedWidget->currentIndex() == 0)
        refreshContinue();
    btnGetAllLinks->setEnabled(false);
    btnNext->setEnabled(false);
    lblLastPlayEpisodeNum->setText(QStringLiteral("第0集"));
    lblLastPlayEpisodeNum->setProperty(kFullText, QVariant());
    lblLastPlayEpisodeName->setText(QStringLiteral("无"));
}

void _MainForm::back() {
    const int index = stackedWidget->currentIndex();
    if (index == 0)
        return;
    stackedWidget->setCurrentIndex(index == 3 ? 0 : index == 2 ? detailFrom : index - 1);
}

void _MainForm::play(const QString& name, const QString& link) {
    lblLastPlayEpisodeName->setText(TextUtil::elide(currentEName, TextUtil::kLabelChars));
    showPlaying(name);
    btnNext->setEnabled(true);
    // The newest click wins: an earlier resolution still running starts no player and writes nothing.
    playToken.cancel();
    if (!currentAdapter()->playsPages() && link.right(5).toLower() == QLatin1String(".html")) {
        log_secondary(QStringLiteral("非常抱歉！可能此接口不适合这部番剧><"));
        log_secondary(QStringLiteral("可以尝试在抓取里的链接播放，或着切换搜索接口！"));
        return;
    }
    log_secondary(QStringLiteral("正在播放：") + name);
    playToken = handBack->token().child();
    HistoryEpisode episode;
    episode.name = name;
    episode.index = indexOf(name);
    const PlayOrigin origin = pageOrigin();
    if (currentItem.url.isEmpty()) {
        resolveAndPlay(origin, link, episode, 0, playToken);
        return;
    }
    historyStore->setRecording(config->record_history);
    // The saved position is asked for now, not at the detail fetch: a player may have saved since.
    const CancelToken token = playToken;
    ++positionLookups;
    historyStore->progressOf(origin.key, currentItem, *detailResult, handBack,
                             [this, origin, link, episode, token](const QVector<HistoryEpisode>& saved) {
                                 --positionLookups;
                                 if (token.isCancelled())
                                     return;
                                 double startAt = 0;
                                 for (const HistoryEpisode& e : saved)
                                     if (e.name == episode.name)
                                         startAt = HistoryStore::resumePoint(e);
                                 resolveAndPlay(origin, link, episode, startAt, token);
                             });
}

PlayOrigin _MainForm::pageOrigin() const {
    PlayOrigin origin;
    origin.number = currentInterface;
    origin.key = sourceList.keyOf(currentInterface);
    origin.sourceName = sourceList.has(currentInterface) ? sourceList.at(currentInterface).name : QString();
    origin.item = currentItem;
    origin.adapter = currentAdapter();
    origin.table = detailResult;
    origin.headers = currentHeaders();
    return origin;
}

PlayOrigin _MainForm::originOf(int number, const SearchItem& item) const {
    PlayOrigin origin;
    origin.number = number;
    origin.key = sourceList.keyOf(number);
    origin.sourceName = sourceList.at(number).name;
    origin.item = item;
    origin.adapter = sourceList.make(number, net);
    origin.headers = headersOf(number);
    return origin;
}

void _MainForm::resolveAndPlay(const PlayOrigin& origin, const QString& link, const HistoryEpisode& episode,
                               double startAt, const CancelToken& token) {
    // Resolution may wait on the network, so it runs on a worker; the players are read now, on the
    // GUI thread, where the settings live.
    const std::shared_ptr<CrawlUtil> adapter = origin.adapter;
    const std::optional<QString> pot = config->player_pot_path;
    const std::optional<QString> vlc = config->player_vlc_path;
    const auto stream = streamFor(origin.headers);
    thread_resolve = Worker::run<AdFreeStream::Outcome>(
        QStringLiteral("解析"), handBack, token,
        [adapter, link, stream] { return stream(adapter->getVideoUrl(link)); },
        [this, pot, vlc, episode, startAt, origin, token](const AdFreeStream::Outcome& played) {
            _resolved(played, pot, vlc, episode, startAt, origin, token);
        },
        [this, origin, episode, startAt, token](const QString& cause) {
            playElsewhere(origin, episode, startAt, unresolved(cause), token);
        });
}

void _MainForm::playElsewhere(const PlayOrigin& origin, const HistoryEpisode& episode, double startAt,
                              const QString& failureLine, const CancelToken& token) {
    const bool trying = switcher->playElsewhere(
        origin, episode, failureLine, token, [this, startAt, token](const EpisodeFallback::Played& played) {
            _resolved(played.stream, config->player_pot_path, config->player_vlc_path, played.from.episode,
                      startAt, played.from.origin, token);
        });
    if (!trying)
        log_secondary(failureLine);
}

QString _MainForm::unresolved(const QString& cause) {
    const QString line = QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
    // A refused address is no passing trouble: the line says which.
    return AddressPolicy::isRefusal(cause) ? line + QStringLiteral("（") + cause + QStringLiteral("）")
                                           : line;
}

PlayerHeaders _MainForm::downloadHeaders() const {
    PlayerHeaders headers = grabHeaders;
    headers.cutAds = config->cut_ads && (headers.cutAds || config->cut_ads_all_sources);
    return headers;
}

std::function<AdFreeStream::Outcome(const QString&)>
_MainForm::streamFor(const PlayerHeaders& headers) const {
    const bool cut = config->cut_ads && (headers.cutAds || config->cut_ads_all_sources);
    HttpOptions options = net.http.page;
    options.addressPolicy = headers.addressPolicy;
    return [cut, options, headers](const QString& address) {
        // Refused here, before the playlist is read or anything reaches a player.
        if (VideoUtil::isSafeLink(address) && !headers.addressPolicy.allowsUrl(address))
            throw Failure(AddressPolicy::refusal(address));
        return cut ? AdFreeStream::prepare(address, options, headers)
                   : AdFreeStream::Outcome{address, address, {}};
    };
}

void _MainForm::_resolved(const AdFreeStream::Outcome& stream, const std::optional<QString>& potSet,
                          const std::optional<QString>& vlcSet, const HistoryEpisode& episode, double startAt,
                          const PlayOrigin& origin, const CancelToken& token) {
    const PlayerHeaders& headers = origin.headers;
    log_secondary(QStringLiteral("真实视频播放链接：") + stream.found);
    if (!stream.said.isEmpty())
        log_secondary(stream.said);
    const QString& address = stream.address;
    // The player this address needs, when not set, is the one installed, for this play only.
    std::optional<QString> potPath = potSet;
    std::optional<QString> vlcPath = vlcSet;
    const bool backup = VideoUtil::isPlaylist(address);
    std::optional<QString>& needed = backup ? vlcPath : potPath;
    const QString found = backup ? FoundPlayer::backup() : FoundPlayer::main();
    if (FoundPlayer::unset(needed) && !found.isEmpty()) {
        needed = found;
        log_secondary(QStringLiteral("未设置%1，使用找到的 %2")
                          .arg(backup ? QStringLiteral("备用播放器") : QStringLiteral("主播放器"), found));
    }
    const LogSink sink = consoleSink(handBack->token());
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
    auto session = PlayerSession::create(*program, historyStore, series, episode, startAt, sink);
    danmaku->attach(*session, *program, episode);
    const std::shared_ptr<HandBack> to = handBack;
    Chain chain;
    const bool playOn = config->play_on && PlayerSession::kindOf(*program) == PlayerSession::Kind::Mpv;
    // Play on goes on along the source that played.
    if (playOn)
        chain = {session, origin.adapter, origin.table,       *program,
                 potPath, vlcPath,        streamFor(headers), danmaku->attacher(*program)};
    if (config->auto_switch_source)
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
    session->setOnFinished([to, marks = QPointer<BangumiMarks>(bangumiAccount->marks()),
                            item = currentItem](const HistoryEpisode& done) {
        to->post([marks, item, done] {
            if (marks)
                marks->markFinished(item.title, item.time, done.name, done.index);
        });
    });
    // Closing the window ends the watching, never the player.
    VideoUtil::play(address, potPath, vlcPath, sink, handBack->token().child(), session, headers);
    if (playOn)
        queueAfter(chain, episode.index);
}

void _MainForm::queueAfter(const Chain& chain, int index) {
    if (index < 1 || index >= chain.table->size() || chain.session.expired())
        return;
    HistoryEpisode next;
    next.index = index + 1;
    next.name = chain.table->value(next.index).first;
    const QString link = chain.table->value(next.index).second;
    const std::shared_ptr<CrawlUtil> adapter = chain.adapter;
    const auto stream = chain.stream;
    thread_playOn = Worker::run<AdFreeStream::Outcome>(
        QStringLiteral("连播"), handBack, handBack->token().child(),
        [adapter, link, stream] { return stream(adapter->getVideoUrl(link)); },
        [this, chain, next](const AdFreeStream::Outcome& played) {
            const std::shared_ptr<PlayerSession> session = chain.session.lock();
            if (!session)
                return;
            if (!played.said.isEmpty())
                log_secondary(played.said);
            const QString& address = played.address;
            // Only what the same player would play goes on its playlist.
            if (VideoUtil::programFor(address, chain.potPath, chain.vlcPath) != chain.program) {
                log_secondary(QStringLiteral("「%1」要用另一个播放器播放，自动连播到此为止，请点击该集播放。")
                                  .arg(TextUtil::elide(next.name, TextUtil::kLabelChars)));
                return;
            }
            chain.danmaku(*session, next);
            if (!session->appendToPlaylist(address, next))
                log_secondary(
                    QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。"));
        },
        [this](const QString& cause) { log_secondary(unresolved(cause)); });
}

void _MainForm::showPlaying(const QString& name) {
    lblLastPlayEpisodeNum->setText(TextUtil::elide(name, TextUtil::kLabelChars));
    // playNext reads the name back; the label may show it shortened.
    lblLastPlayEpisodeNum->setProperty(kFullText, name);
}

int _MainForm::indexOf(const QString& name) const {
    for (int i = 1; i <= detailResult->size(); ++i)
        if (detailResult->value(i).first == name)
            return i;
    return 0;
}

int _MainForm::interfaceIndex() const {
    return comboSelectInterface->currentIndex() + 1;
}

PlayerHeaders _MainForm::currentHeaders() const {
    if (pageAdapter)
        return pageHeaders;
    return sourceList.has(interfaceIndex()) ? headersOf(interfaceIndex()) : PlayerHeaders();
}

PlayerHeaders _MainForm::headersOf(int number) const {
    PlayerHeaders headers = sourceList.at(number).headers;
    // A built-in interface's videos are named by its sites' replies; its endpoints are the user's.
    if (number <= Sources::kBuiltIns)
        headers.addressPolicy = net.endpoints.strangerPolicy();
    return headers;
}

void _MainForm::addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers,
                          const QString& label) {
    sourceList.add(name, std::move(make), headers, label);
    if (selectorFilled)
        comboSelectInterface->insertItem(sourceList.count() - 1, sourceList.at(sourceList.count()).shown());
    if (followController)
        followController->setAdapterFor(adapterFor());
}

FollowCheck::AdapterFor _MainForm::adapterFor() const {
    // A copy: the check's workers must not read the list the window may still add to.
    return
        [sources = sourceList](const SourceKey& key, const NetContext& n) { return sources.makeFor(key, n); };
}

void _MainForm::changeInterface() {
    // A fresh adapter on every switch; running workers keep the one they started with. "全部接口"
    // and no choice at all leave the first source current. The switch also wins over the source of
    // the page on screen.
    crawlImpl = sourceList.make(interfaceIndex(), net);
    pageAdapter.reset();
    pageHeaders = {};
}

void _MainForm::getAllLinks() {
    if (isGrabbing()) {
        log(QStringLiteral("正在抓取链接中！请稍后再试！"));
        return;
    }
    // The adapter and the table current at the click; the table is shared, not copied.
    const std::shared_ptr<CrawlUtil> adapter = currentAdapter();
    const std::shared_ptr<EpisodeTable> table = detailResult;
    grabHeaders = currentHeaders();
    const CancelToken token = handBack->token().child();
    const LogSink sink = consoleSink(token);
    const std::shared_ptr<HandBack> to = handBack;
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

void _MainForm::playNext() {
    const int count = detailResult->size();
    if (count == 0)
        return;
    const QVariant full = lblLastPlayEpisodeNum->property(kFullText);
    const QString current = full.isValid() ? full.toString() : lblLastPlayEpisodeNum->text();
    int n = 1;
    for (int i = 1; i <= count; ++i) {
        if (detailResult->value(i).first == current) {
            n = i + 1;
            break;
        }
    }
    if (n > count)
        --n;
    play(detailResult->value(n).first, detailResult->value(n).second);
}
