#include "mainwindow/_MainForm.h"

#include "animedb/AnimeDbController.h"
#include "base/Configuration.h"
#include "base/UserPaths.h"
#include "detail/DetailController.h"
#include "detail/SeriesFacts.h"
#include "follow/FollowController.h"
#include "jobs/HandBack.h"
#include "library/ContinueEntry.h"
#include "library/HistoryStore.h"
#include "mainwindow/Consoles.h"
#include "mainwindow/PageStack.h"
#include "mainwindow/SourceChoice.h"
#include "mainwindow/StartupChecks.h"
#include "playback/PlaybackController.h"
#include "search/SearchBarWidget.h"
#include "jobs/Worker.h"
#include "mainwindow/SourceSelector.h"
#include "rules/MediaFinder.h"
#include "rules/RuleVerification.h"
#include "search/CaptchaDialog.h"
#include "search/ItemWidget.h"
#include "sources/AllSearch.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "sources/animedb/AnimeSubject.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QTimer>
#include "base/TextUtil.h"
#include "welcome/WelcomeWidget.h"

static_assert(_MainForm::kFollowCheckDelayMs == StartupChecks::kFollowCheckDelayMs);
static_assert(_MainForm::kRuleCheckDelayMs == StartupChecks::kRuleCheckDelayMs);
static_assert(_MainForm::kConsoleLines == Consoles::kConsoleLines);

namespace {
// A slice of card building: a frame's time, so that the window keeps painting and answering.
constexpr qint64 kCardSliceMs = 8;
} // namespace

_MainForm::_MainForm(const NetContext& net, QObject* parent)
    : QObject(parent), net(net), handBack(HandBack::to(this)) {
    m_allSearch = std::make_unique<AllSearch>(handBack);
}

_MainForm::~_MainForm() {
    // Running jobs are cancelled, not awaited; their results and console lines are dropped.
    handBack->close();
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
    m_consoles = new Consoles(root, handBack, this);
    m_pages = new PageStack(root, this);
    m_sources = new SourceChoice(root, net, m_consoles, this);
    // Opens on the store's own worker: a slow or broken database never holds up the window.
    historyStore = std::make_shared<HistoryStore>(
        UserPaths::current().dataDir() + QStringLiteral("/lumora.db"), m_consoles->sink());
    historyStore->setRecording(config->record_history);
    followController =
        new FollowController(historyStore, net, m_sources->adapterFor(), m_consoles->sink(), this);
    connect(m_sources, &SourceChoice::sourcesChanged, followController,
            [this] { followController->setAdapterFor(m_sources->adapterFor()); });
    m_sources->load();
    welcomeWidget = new WelcomeWidget(pageWelcome);
    gridWelcome->addWidget(welcomeWidget, 0, 0);
    animeDb = new AnimeDbController(net, m_consoles->sink(), this);
    m_detail = new DetailController(pageDetail, net, handBack, m_consoles, m_sources, m_pages, historyStore,
                                    followController, animeDb, this);
    m_playback = new PlaybackController(root, net, handBack, m_consoles, m_detail, historyStore, this);
    searchFinish = new SearchFinish(this);
    m_startup = new StartupChecks(net, handBack, m_consoles, followController, this);
    detailFinish = m_detail->detailFinish;
    updateSignal = m_startup->updateSignal;
    comboRoads = m_detail->comboRoads;
    lblScoreCaption = m_detail->facts()->lblScoreCaption;
    lblScore = m_detail->facts()->lblScore;
    lblBangumiLink = m_detail->facts()->lblBangumiLink;
    lblSummary = m_detail->facts()->lblSummary;
}

void _MainForm::welcome() {
    m_startup->welcome();
}

void _MainForm::do_connect() {
    connect(m_pages, &PageStack::changed, this, &_MainForm::pageChanged);
    connect(btnBack, &QPushButton::clicked, this, &_MainForm::back);
    connect(btnSearch, &QPushButton::clicked, this, &_MainForm::search);
    createVerifyButton();
    connect(m_detail, &DetailController::episodeClicked, m_playback, &PlaybackController::play);
    connect(m_detail, &DetailController::episodesShown, m_playback, &PlaybackController::allowGrab);
    connect(m_consoles, &Consoles::ruleNewsClicked, this, &_MainForm::ruleRepositoryRequested);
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
    connect(followController, &FollowController::followsChanged, this,
            [this] { welcomeWidget->showFollowNews(followController->withNewEpisodes()); });
    connect(followController, &FollowController::openRequested, this,
            [this](const FollowEntry& entry) { openSeries(entry.source(), entry.item); });
}

void _MainForm::func() {
    followController->reload();
    animeDb->start();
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
    historyStore->recent(
        WelcomeWidget::kContinueCards, handBack,
        [this](const QVector<ContinueEntry>& entries) { welcomeWidget->showContinue(entries); });
}

bool _MainForm::isRunning(Job job) const {
    switch (job) {
    case Job::Search:
        return thread_search && thread_search->isRunning();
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
    if (m_playback->isLookingUp() || m_allSearch->isRunning() || animeDb->isRunning())
        return true;
    for (Job job :
         {Job::Search, Job::Detail, Job::Grab, Job::UpdateCheck, Job::Resolve, Job::PlayOn, Job::RuleCheck})
        if (isRunning(job))
            return true;
    return false;
}

const QList<SearchItem>& _MainForm::results() const {
    return searchResult;
}

void _MainForm::createVerifyButton() {
    SourceSelector* selector = comboSelectInterface;
    QWidget* bar = widget_2;
    QHBoxLayout* barRow = horizontalLayout;
    btnVerify = new QPushButton(QStringLiteral("验证"), selector->parentWidget());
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
    barRow->insertWidget(barRow->indexOf(selector) + 1, btnVerify);
    bar->setSizePolicy(QSizePolicy::Expanding, bar->sizePolicy().verticalPolicy());
    const auto keepBarWidth = [this, bar, selector] {
        widgetSearch->setMinimumWidth(qMax(400, bar->minimumWidth() + selector->widestWidth() +
                                                    btnVerify->width() + btnSearch->width()));
    };
    connect(selector, &SourceSelector::fitted, this, keepBarWidth);
    keepBarWidth();
    connect(btnVerify, &QPushButton::clicked, this, [this] {
        if (m_unverified.size() == 1) {
            verify(m_unverified.first());
            return;
        }
        // Several sources: each gets its own entry.
        QMenu menu;
        for (const int number : m_unverified)
            menu.addAction(
                QStringLiteral("验证「%1」")
                    .arg(TextUtil::elide(m_sources->sources().at(number).name, TextUtil::kLabelChars)),
                this, [this, number] { verify(number); });
        menu.exec(btnVerify->mapToGlobal(QPoint(0, btnVerify->height())));
    });
}

void _MainForm::search() {
    // Only a search that starts keeps the fallback: a refused one must not lend it to the running one.
    const QString fallback = std::exchange(m_airingFallback, QString());
    if (isRunning(Job::Search)) {
        m_consoles->log(QStringLiteral("正在搜索中！请稍后再试！"));
        return;
    }
    if (m_detail->isRunning()) {
        m_consoles->log(QStringLiteral("正在获取详情中！请稍后再试！"));
        return;
    }
    m_searchFallback = fallback;
    // A search over every source still waiting for its slowest one is superseded, not waited for.
    m_allSearch->cancel();
    m_pendingCards.clear();
    m_unverified.clear();
    showVerifyButton();
    while (QLayoutItem* first = grid->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    searchword = txtSearchword->text().trimmed();
    m_pages->show(PageStack::Page::Results);
    m_consoles->log(QStringLiteral("正在搜索：「") + searchword + QStringLiteral("」"));
    m_consoles->log(QStringLiteral("..."));
    if (m_sources->allSourcesChosen()) {
        searchAll();
        return;
    }
    // The worker keeps the adapter it started with, even if the interface changes meanwhile.
    const std::shared_ptr<CrawlUtil> adapter = m_sources->current();
    const QString word = searchword;
    const quint64 generation = ++m_searchGeneration;
    const int number = m_sources->interfaceIndex();
    // The list comes back with the finish, so a stale finish can never meet a newer list.
    thread_search = Worker::run<QList<SearchItem>>(
        QStringLiteral("搜索"), handBack, handBack->token().child(),
        [adapter, word] { return adapter->parseSearchResult(CrawlUtil::parseJson(adapter->search(word))); },
        [this, generation](const QList<SearchItem>& items) {
            if (generation != m_searchGeneration)
                return;
            searchResult = items;
            emit searchFinish->signal();
            _searchFinished(items);
        },
        [this, generation, adapter, number](const QString& cause) {
            if (generation != m_searchGeneration)
                return;
            if (cause == RuleAdapter::needsVerification())
                needsVerification(number);
            // A rule's source says why: what it lacks, a verification page, a changed page.
            if (dynamic_cast<const RuleAdapter*>(adapter.get()))
                m_consoles->log(QStringLiteral("搜索失败：") +
                                TextUtil::elide(cause, TextUtil::kLabelChars * 4));
            else
                m_consoles->log(QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！"));
        });
}

void _MainForm::_searchFinished(const QList<SearchItem>& items) {
    m_consoles->log(QStringLiteral("「") + searchword +
                    QStringLiteral("」搜索完成！共%1项结果.").arg(items.size()));
    if (items.isEmpty() && searchByFallback())
        return;
    if (items.isEmpty()) {
        m_pages->show(PageStack::Page::NoResult);
        return;
    }
    for (const SearchItem& item : items)
        addCard(item);
}

void _MainForm::searchAll() {
    ++m_searchGeneration;
    m_allFound.clear();
    m_allAnswered = false;
    const Sources& list = m_sources->sources();
    AllSearch::Handlers handlers;
    handlers.answered = [this](int number, const QList<SearchItem>& items) {
        const QString name = m_sources->sources().at(number).name;
        m_consoles->log(items.isEmpty() ? name + QStringLiteral("：无结果")
                                        : name + QStringLiteral("：%1项").arg(items.size()));
        for (const SearchItem& item : items)
            m_pendingCards.append(qMakePair(item, number));
        addPendingCards();
        m_allFound += items;
        m_allAnswered = true;
        searchResult = m_allFound;
    };
    handlers.failed = [this](int number, const QString& reason) {
        m_consoles->log(m_sources->sources().at(number).name + QStringLiteral("：失败（") + reason +
                        QStringLiteral("）"));
        if (reason == RuleAdapter::needsVerification())
            needsVerification(number);
    };
    // Rules the repository no longer keeps mostly name dead sites: each is still asked when chosen alone.
    const QSet<int> leftOut = m_sources->deprecatedNumbers();
    const QString skipped =
        leftOut.isEmpty() ? QString() : QStringLiteral("（略过 %1 个已停用的规则）").arg(leftOut.size());
    handlers.ended = [this, skipped] {
        // As for one source: when every source failed there is no count, and page 1 stays empty.
        if (!m_allAnswered)
            return;
        emit searchFinish->signal();
        m_consoles->log(QStringLiteral("「") + searchword +
                        QStringLiteral("」搜索完成！共%1项结果%2.").arg(m_allFound.size()).arg(skipped));
        if (m_allFound.isEmpty() && !searchByFallback())
            m_pages->show(PageStack::Page::NoResult);
    };
    m_allSearch->start(list, net, searchword, handlers, leftOut);
}

bool _MainForm::searchByFallback() {
    if (m_searchFallback.isEmpty())
        return false;
    const QString next = std::exchange(m_searchFallback, QString());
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
    m_sources->chooseAll();
    txtSearchword->setText(first);
    m_airingFallback = original != first ? original : QString();
    // From the timetable window: the results show in the main window.
    stackedWidget->window()->raise();
    stackedWidget->window()->activateWindow();
    search();
}

void _MainForm::addPendingCards() {
    if (m_cardsScheduled)
        return;
    m_cardsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_cardsScheduled = false;
        QElapsedTimer slice;
        slice.start();
        while (!m_pendingCards.isEmpty() && slice.elapsed() < kCardSliceMs) {
            const QPair<SearchItem, int> card = m_pendingCards.takeFirst();
            addCard(card.first, card.second);
        }
        if (!m_pendingCards.isEmpty())
            addPendingCards();
    });
}

void _MainForm::addCard(const SearchItem& item, int source) {
    const int n = grid->count();
    auto* card = new ItemWidget(item);
    if (source > 0)
        card->setSource(m_sources->sources().at(source).name);
    connect(card->itemWidgetMouseRelease, &ItemWidgetMouseRelease::signal, this,
            [this, item, source] { m_detail->detail(item, source); });
    grid->addWidget(card, n / 4, n % 4);
}

void _MainForm::needsVerification(int number) {
    if (!m_unverified.contains(number))
        m_unverified.append(number);
    showVerifyButton();
}

void _MainForm::showVerifyButton() {
    btnVerify->setVisible(!m_unverified.isEmpty());
    btnVerify->setToolTip(TextUtil::plainToolTip(
        m_unverified.size() == 1
            ? QStringLiteral("「%1」需要先通过网站的验证")
                  .arg(TextUtil::elide(m_sources->sources().at(m_unverified.first()).name,
                                       TextUtil::kLabelChars))
            : QStringLiteral("%1 个接口需要先通过网站的验证").arg(m_unverified.size())));
}

void _MainForm::verify(int number) {
    const Sources& list = m_sources->sources();
    const auto adapter = std::dynamic_pointer_cast<RuleAdapter>(list.make(number, net));
    if (!list.has(number) || !adapter)
        return;
    const QString name = TextUtil::elide(list.at(number).name, TextUtil::kLabelChars);
    const QString why = RuleVerification::unsupported(adapter->rule());
    if (!why.isEmpty()) {
        m_consoles->log(QStringLiteral("「%1」验证失败：%2").arg(name, why));
        return;
    }
    m_consoles->log(QStringLiteral("正在打开「%1」的验证页面").arg(name));
    // The page loader lives as long as this object: a dialog cancelled or closed ends it.
    const auto verification = std::make_shared<RuleVerification>(
        adapter->rule(), net, MediaFinder::defaultResolverPath(), QByteArray(RuleAdapter::DEFAULT_UA));
    const QString address =
        adapter->searchRequest(searchword.isEmpty() ? txtSearchword->text().trimmed() : searchword).url;
    const CancelToken token = handBack->token().child();
    auto failed = [this, name](const QString& cause) {
        m_consoles->log(QStringLiteral("「%1」验证失败：%2")
                            .arg(name, TextUtil::elide(cause, TextUtil::kLabelChars * 4)));
    };
    auto passed = [this, number, name] {
        m_unverified.removeAll(number);
        showVerifyButton();
        m_consoles->log(QStringLiteral("「%1」验证通过，重新搜索").arg(name));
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
                    [this, name] { m_consoles->log(QStringLiteral("已取消「%1」的验证").arg(name)); });
            dialog->open();
        },
        failed);
}
