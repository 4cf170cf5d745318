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
#include "jobs/Failure.h"
#include "player/FoundPlayer.h"
#include "player/PlayerSession.h"
#include "player/VideoUtil.h"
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
#include <QSemaphore>
#include <QTimer>
#include "base/TextUtil.h"
#include "welcome/WelcomeWidget.h"

static_assert(_MainForm::kFollowCheckDelayMs == StartupChecks::kFollowCheckDelayMs);
static_assert(_MainForm::kRuleCheckDelayMs == StartupChecks::kRuleCheckDelayMs);
static_assert(_MainForm::kConsoleLines == Consoles::kConsoleLines);

namespace {
// Dynamic property holding a label's text before it was shortened for display.
constexpr char kFullText[] = "lumoraFullText";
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
    connect(btnGetAllLinks, &QPushButton::clicked, this, &_MainForm::getAllLinks);
    connect(btnNext, &QPushButton::clicked, this, &_MainForm::playNext);
    connect(m_detail, &DetailController::episodeClicked, this, &_MainForm::play);
    connect(m_detail, &DetailController::episodesShown, this, [this] { btnGetAllLinks->setEnabled(true); });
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

bool _MainForm::isGrabbing() const {
    return isRunning(Job::Grab);
}

void _MainForm::pageChanged() {
    // Back on the welcome page: what was just watched comes first.
    if (m_pages->current() == PageStack::Page::Welcome)
        refreshContinue();
    resetPlay();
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
        return running(thread_getAllLinks);
    case Job::UpdateCheck:
        return m_startup->updateCheckRunning();
    case Job::Resolve:
        return running(thread_resolve);
    case Job::PlayOn:
        return running(thread_playOn);
    case Job::RuleCheck:
        return m_startup->ruleCheckRunning();
    }
    return false;
}

bool _MainForm::anyRunning() const {
    if (m_positionLookups > 0 || m_allSearch->isRunning() || animeDb->isRunning())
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

void _MainForm::resetPlay() {
    btnGetAllLinks->setEnabled(false);
    btnNext->setEnabled(false);
    lblLastPlayEpisodeNum->setText(QStringLiteral("第0集"));
    lblLastPlayEpisodeNum->setProperty(kFullText, QVariant());
    lblLastPlayEpisodeName->setText(QStringLiteral("无"));
}

void _MainForm::play(const QString& name, const QString& link) {
    lblLastPlayEpisodeName->setText(TextUtil::elide(m_detail->title(), TextUtil::kLabelChars));
    showPlaying(name);
    btnNext->setEnabled(true);
    // The newest click wins: an earlier resolution still running starts no player and writes nothing.
    m_playToken.cancel();
    if (!m_detail->adapter()->playsPages() && link.right(5).toLower() == QLatin1String(".html")) {
        m_consoles->log_secondary(QStringLiteral("非常抱歉！可能此接口不适合这部番剧><"));
        m_consoles->log_secondary(QStringLiteral("可以尝试在抓取里的链接播放，或着切换搜索接口！"));
        return;
    }
    m_consoles->log_secondary(QStringLiteral("正在播放：") + name);
    m_playToken = handBack->token().child();
    HistoryEpisode episode;
    episode.name = name;
    episode.index = m_detail->indexOf(name);
    if (m_detail->item().url.isEmpty()) {
        resolveAndPlay(link, episode, 0, m_playToken);
        return;
    }
    historyStore->setRecording(config->record_history);
    // The saved position is asked for now, not at the detail fetch: a player may have saved since.
    const CancelToken token = m_playToken;
    ++m_positionLookups;
    historyStore->episodesOf(m_detail->sourceKey(), m_detail->item().url, handBack,
                             [this, link, episode, token](const QVector<HistoryEpisode>& saved) {
                                 --m_positionLookups;
                                 if (token.isCancelled())
                                     return;
                                 double startAt = 0;
                                 for (const HistoryEpisode& e : saved)
                                     if (e.name == episode.name)
                                         startAt = HistoryStore::resumePoint(e);
                                 resolveAndPlay(link, episode, startAt, token);
                             });
}

void _MainForm::resolveAndPlay(const QString& link, const HistoryEpisode& episode, double startAt,
                               const CancelToken& token) {
    // Resolution may wait on the network, so it runs on a worker; the players are read now, on the
    // GUI thread, where the settings live.
    const std::shared_ptr<CrawlUtil> adapter = m_detail->adapter();
    const PlayerHeaders headers = m_detail->headers();
    const std::optional<QString> pot = config->player_pot_path;
    const std::optional<QString> vlc = config->player_vlc_path;
    const auto stream = streamFor(headers);
    thread_resolve = Worker::run<AdFreeStream::Outcome>(
        QStringLiteral("解析"), handBack, token,
        [adapter, link, stream] { return stream(adapter->getVideoUrl(link)); },
        [this, pot, vlc, episode, startAt, headers](const AdFreeStream::Outcome& played) {
            _resolved(played, pot, vlc, episode, startAt, headers);
        },
        [this](const QString& cause) { m_consoles->log_secondary(unresolved(cause)); });
}

QString _MainForm::unresolved(const QString& cause) {
    const QString line = QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
    // A refused address is no passing trouble: the line says which.
    return AddressPolicy::isRefusal(cause) ? line + QStringLiteral("（") + cause + QStringLiteral("）")
                                           : line;
}

PlayerHeaders _MainForm::downloadHeaders() const {
    PlayerHeaders headers = m_grabHeaders;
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
                          const PlayerHeaders& headers) {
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
    if (m_detail->item().url.isEmpty() || !program) {
        VideoUtil::play(address, potPath, vlcPath, sink, CancelToken(), {}, headers);
        return;
    }
    HistorySeries series;
    const SourceKey source = m_detail->sourceKey();
    series.interfaceIndex = source.interfaceIndex;
    series.rule = source.rule;
    series.item = m_detail->item();
    series.known = m_detail->table() ? m_detail->table()->size() : 0;
    auto session = PlayerSession::create(*program, historyStore, series, episode, startAt, sink);
    const std::shared_ptr<HandBack> to = handBack;
    Chain chain;
    const bool playOn = config->play_on && PlayerSession::kindOf(*program) == PlayerSession::Kind::Mpv;
    if (playOn)
        chain = {session, m_detail->adapter(), m_detail->table(), *program, potPath,
                 vlcPath, streamFor(headers)};
    // mpv moved on along its playlist: the read-out follows what it plays, and the one after is queued.
    session->setOnEpisode([this, to, chain, playOn](const HistoryEpisode& now) {
        to->post([this, chain, playOn, now] {
            showPlaying(now.name);
            if (playOn)
                queueAfter(chain, now.index);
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
                m_consoles->log_secondary(played.said);
            const QString& address = played.address;
            // Only what the same player would play goes on its playlist.
            if (VideoUtil::programFor(address, chain.potPath, chain.vlcPath) != chain.program)
                m_consoles->log_secondary(
                    QStringLiteral("「%1」要用另一个播放器播放，自动连播到此为止，请点击该集播放。")
                        .arg(TextUtil::elide(next.name, TextUtil::kLabelChars)));
            else if (!session->appendToPlaylist(address, next))
                m_consoles->log_secondary(
                    QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。"));
        },
        [this](const QString& cause) { m_consoles->log_secondary(unresolved(cause)); });
}

void _MainForm::showPlaying(const QString& name) {
    lblLastPlayEpisodeNum->setText(TextUtil::elide(name, TextUtil::kLabelChars));
    // playNext reads the name back; the label may show it shortened.
    lblLastPlayEpisodeNum->setProperty(kFullText, name);
}

void _MainForm::getAllLinks() {
    if (isRunning(Job::Grab)) {
        m_consoles->log(QStringLiteral("正在抓取链接中！请稍后再试！"));
        return;
    }
    // The adapter and the table current at the click; the table is shared, not copied.
    const std::shared_ptr<CrawlUtil> adapter = m_detail->adapter();
    const std::shared_ptr<EpisodeTable> table = m_detail->table();
    m_grabHeaders = m_detail->headers();
    const CancelToken token = handBack->token().child();
    const LogSink sink = m_consoles->sink(token);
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
    const std::shared_ptr<EpisodeTable> table = m_detail->table();
    const int count = table->size();
    if (count == 0)
        return;
    const QVariant full = lblLastPlayEpisodeNum->property(kFullText);
    const QString current = full.isValid() ? full.toString() : lblLastPlayEpisodeNum->text();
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
