#pragma once

#include "base/Signals.h"
#include "sources/CrawlUtil.h"
#include "library/FollowCheck.h"
#include "sources/Sources.h"
#include "jobs/HandBack.h"
#include "rules/Rule.h"
#include "base/NetContext.h"
#include "library/HistoryEpisode.h"
#include "player/AdFreeStream.h"
#include "player/PlayOrigin.h"
#include "ui_mainForm.h"

#include <QHash>
#include <QList>
#include <QVector>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>
#include <memory>
#include <optional>

class AllSearch;
class AnimeDbController;
class BangumiAccountController;
class SeriesAccount;
struct AnimeSubject;
class DanmakuHandOver;
class QLabel;
class Configuration;
class FollowController;
class HistoryStore;
class QTimer;
class EpisodeButton;
class PlayerSession;
struct ContinueEntry;
class SearchBarWidget;
class SourceSwitch;
class WelcomeWidget;

// The browsing controller of the main window: owns the current adapter, the workers, the notifications
// and the two consoles, and reaches every widget through the generated layout.
class _MainForm : public QObject, public Ui_mainForm {
    Q_OBJECT
public:
    explicit _MainForm(const NetContext& net, QObject* parent = nullptr);
    ~_MainForm() override;

    void init();

    // Callable from any thread; a worker's entries reach the GUI thread queued, in call order.
    void log(const QString& msg);
    void log_secondary(const QVariant& msg);
    // log_secondary for a worker: nothing reaches the console once token is cancelled or the
    // controller is gone.
    LogSink consoleSink(const CancelToken& token);

    void search();
    // Passes the verification page of source number (a rule's), then searches again.
    void verify(int number);
    // The button beside the selector that offers each source whose search met its verification page.
    QPushButton* btnVerify = nullptr;
    // Through the adapter current at the call.
    void detail(const SearchItem& item);
    // A "继续观看" card: the series' detail page through its own interface, the episode marked.
    void continueWith(const ContinueEntry& entry);
    // Asks the store for the welcome page's cards.
    void refreshContinue();
    // A series from the store (history, follows): its detail page through its own interface.
    // Opens through the source the series was recorded from; false (said on console 2) when that
    // source is not loaded, rather than open it through another.
    bool openSeries(const SourceKey& source, const SearchItem& item);
    void pageChanged();
    void back();
    void play(const QString& name, const QString& link);
    void playNext();
    void getAllLinks();
    void changeInterface();
    // Starts the update check; only the first call of a run does anything.
    void startUpdateCheck();

    // The background jobs of the controller, one handle each; starting a job replaces its handle.
    enum class Job { Search, Detail, Grab, UpdateCheck, Resolve, PlayOn, RuleCheck };
    bool isRunning(Job job) const;
    // Whether a link grab is running (the close confirmation asks this too).
    bool isGrabbing() const { return isRunning(Job::Grab); }
    // True while any worker this controller started is still running.
    bool anyRunning() const;
    // True while the update check waits for its start.
    bool updateCheckScheduled() const;
    // The hits of the last search that succeeded.
    const QList<SearchItem>& results() const { return searchResult; }
    // The episode table of the last detail fetch that completed, with the names a grab gave it.
    const EpisodeTable& episodes() const { return *detailResult; }
    // What the user watched; null only before init().
    const std::shared_ptr<HistoryStore>& history() const { return historyStore; }
    // The buttons of the detail page, in episode order.
    const QVector<QPointer<EpisodeButton>>& episodeButtons() const { return buttons; }
    // The interface selector's choice, counted from 1 like the interfaces themselves.
    int interfaceIndex() const;
    // Following: the detail page's toggle, the follow window's list, the background check.
    FollowController* follows() const { return followController; }
    // "换源" and the switch to another source when an episode cannot be played.
    SourceSwitch* sourceSwitch() const { return switcher; }
    // Adapters of the sources as they are now, for work off the GUI thread; none for a number that
    // names no source.
    FollowCheck::AdapterFor adapterFor() const;
    // The check of followed series starts this long after the window, after the update check.
    static constexpr int kFollowCheckDelayMs = 3000;
    // Lines each console keeps; older ones go.
    static constexpr int kConsoleLines = 5000;

    // The sources of the interface selector; "全部接口" searches them all.
    const Sources& sources() const { return sourceList; }
    // What the source of the last grab wants sent with its videos, for the download manager, and
    // whether the settings cut the ads of its streams.
    PlayerHeaders downloadHeaders() const;
    // Appends a source to the list and to the selector, before "全部接口".
    void addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers = {},
                   const QString& label = {});
    // A rule as a source: appended, or in place of the rule source of its name (a newer version).
    // A rule named like a built-in interface is refused with a line on console 2.
    void addRule(const Rule& rule);
    // A rule source taken out of the list and the selector (its file was deleted); the selector
    // goes back to the first interface when it stood on it.
    void removeRule(const QString& name);
    // The rule repository's address: the setting "规则仓库地址", else the endpoints file's.
    QString repositoryAddress() const;
    // The check of the rule repository starts this long after the window, after the other checks.
    static constexpr int kRuleCheckDelayMs = 5000;
    // Starts the check of installed rules against the repository; only the first call does anything.
    void startRuleCheck();
    // Console 2's line that rules can be updated; a click on it opens the repository window.
    static QString ruleNewsLine(int updatable) {
        return QStringLiteral("规则仓库：%1 条规则可以更新").arg(updatable);
    }
    // The addresses and request limits of the window's requests.
    const NetContext& netContext() const { return net; }
    // True while the selector stands on "全部接口".
    bool allSourcesChosen() const { return interfaceIndex() == sourceList.count() + 1; }

    Configuration* config = nullptr;
    SearchBarWidget* txtSearchword = nullptr;
    // The detail page's choice of play source; shown only for a series with several.
    QComboBox* comboRoads = nullptr;
    WelcomeWidget* welcomeWidget = nullptr;
    AnimeDbController* animeDb = nullptr;
    // The comments of each episode played, handed to the player.
    DanmakuHandOver* danmaku = nullptr;
    // The user's Bangumi account: 我的在看, the series page's state, marks on finish.
    BangumiAccountController* bangumiAccount = nullptr;
    SeriesAccount* seriesAccount = nullptr;
    // The detail page's facts from the anime database, hidden until a close subject is found.
    QLabel* lblScoreCaption = nullptr;
    QLabel* lblScore = nullptr;
    QLabel* lblBangumiLink = nullptr;
    QLabel* lblSummary = nullptr;
    // An airing series (welcome page, timetable): every source is searched for its Chinese name,
    // then for its original name when the first finds nothing.
    void searchAiring(const AnimeSubject& subject);
    // Fills the detail page's empty facts from the database's subject.
    void showFacts(const AnimeSubject& subject);
    void hideFacts();
    // "8.1（第 123 名）  共 12 集".
    static QString scoreLine(const AnimeSubject& subject);
    static constexpr int kSummaryLines = 2;

    // Each is emitted on the GUI thread when its result has arrived, just before it is shown; the
    // result itself reaches the step that shows it as an argument.
    SearchFinish* searchFinish = nullptr;
    DetailFinish* detailFinish = nullptr;
    UpdateSignal* updateSignal = nullptr;

signals:
    // The line about rule updates was clicked.
    void ruleRepositoryRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool running(const QPointer<QThread>& handle) { return handle && handle->isRunning(); }
    QPointer<QThread> handle(Job job) const;

    void initVars();
    // Every rule file becomes a source after the built-in interfaces.
    void loadRules();
    void welcome();
    void do_connect();
    void func();

    // The update check's worker body: true when the release page names another version.
    static bool _checkUpdate(const QString& url, const HttpOptions& options);
    void _searchFinished(const QList<SearchItem>& items);
    // The search over every source: cards and a console line per source as each answers.
    void searchAll();
    // A result card after the last one; a card of source (from 1) names it and opens through it.
    void addCard(const SearchItem& item, int source = 0);
    // Puts in the grid the cards of pendingCards that one slice of the GUI thread's time allows, and
    // comes back for the rest after whatever else is waiting (another source's answer, a click).
    void addPendingCards();
    // source 0: the adapter current at the call.
    void detail(const SearchItem& item, int source);
    // What resolves the detail page's episodes: the source it came from, until the selector changes.
    std::shared_ptr<CrawlUtil> currentAdapter() const { return pageAdapter ? pageAdapter : crawlImpl; }
    PlayerHeaders currentHeaders() const;
    // What source number sends with its videos, and which addresses it may hand to a player.
    PlayerHeaders headersOf(int number) const;
    // The failure line of a video address that could not be found, with cause when it was refused.
    static QString unresolved(const QString& cause);
    void _detailFinish(const EpisodeTable& table);
    // The play sources of the series shown: a selector "线路" when there are several.
    void showRoads(const QList<CrawlUtil::Road>& roads);
    void switchRoad(int road);
    void clearEpisodeButtons();
    void fillEpisodeButtons(const EpisodeTable& table);
    // The watched marks of the buttons shown, from the store.
    void readWatched();
    // Resolves link and starts the player; with a series shown, the player reports to the history.
    void resolveAndPlay(const PlayOrigin& origin, const QString& link, const HistoryEpisode& episode,
                        double startAt, const CancelToken& token);
    // The series page's source, series and episodes, as a play starts from them.
    PlayOrigin pageOrigin() const;
    // Another source that carries the series, as a play from it starts.
    PlayOrigin originOf(int number, const SearchItem& item) const;
    // The sources the search over every source leaves out: the deprecated rules.
    QSet<int> deprecatedNumbers() const;
    // Episode could not be played from origin: another source is tried, else failureLine is said.
    void playElsewhere(const PlayOrigin& origin, const HistoryEpisode& episode, double startAt,
                       const QString& failureLine, const CancelToken& token);
    // What a resolved address is played as: its stream without the spliced ads when the settings and
    // the source ask for that (read now, on the GUI thread), else itself. Runs on a worker.
    std::function<AdFreeStream::Outcome(const QString&)> streamFor(const PlayerHeaders& headers) const;
    void _resolved(const AdFreeStream::Outcome& stream, const std::optional<QString>& potPath,
                   const std::optional<QString>& vlcPath, const HistoryEpisode& episode, double startAt,
                   const PlayOrigin& origin, const CancelToken& token);
    // Play on: resolves the episode after index in table and queues it on the player's playlist.
    struct Chain {
        std::weak_ptr<PlayerSession> session;
        std::shared_ptr<CrawlUtil> adapter;
        std::shared_ptr<const EpisodeTable> table;
        QString program;
        std::optional<QString> potPath;
        std::optional<QString> vlcPath;
        std::function<AdFreeStream::Outcome(const QString&)> stream;
        std::function<void(PlayerSession&, const HistoryEpisode&)> danmaku;
    };
    void queueAfter(const Chain& chain, int index);
    // The read-out of the episode playing now.
    void showPlaying(const QString& name);
    // The watched marks of the detail page, from the store.
    void markWatched(const QVector<HistoryEpisode>& saved);
    // Place of name in the episode table, from 1; 0 when it is not there.
    int indexOf(const QString& name) const;

    void appendEntry(QPlainTextEdit* console, const QString& entry);
    void post(QPlainTextEdit* console, const QString& entry, const CancelToken& token);

    Sources sourceList = Sources::standard();
    bool selectorFilled = false;
    std::shared_ptr<CrawlUtil> crawlImpl;
    // Set when the detail page came from a card of a search over every source.
    std::shared_ptr<CrawlUtil> pageAdapter;
    PlayerHeaders pageHeaders;
    PlayerHeaders grabHeaders;
    std::unique_ptr<AllSearch> allSearch;
    // The hits of the search over every source so far, in the order of the cards.
    QList<SearchItem> allFound;
    bool allAnswered = false;
    // Cards of the search over every source not yet in the grid, with their source: every answer is
    // told at once, and hundreds of cards never stop the window.
    QList<QPair<SearchItem, int>> pendingCards;
    bool cardsScheduled = false;
    // Sources (by number) whose last search met their verification page: verification is offered,
    // never forced.
    QList<int> unverified;
    void needsVerification(int number);
    void showVerifyButton();

    QPointer<QThread> thread_search;
    QPointer<QThread> thread_detail;
    QPointer<QThread> thread_getAllLinks;
    QPointer<QThread> thread_getUpdates;
    // The resolution of the episode clicked last.
    QPointer<QThread> thread_resolve;
    // The resolution of the episode queued to play on.
    QPointer<QThread> thread_playOn;
    QPointer<QThread> thread_ruleCheck;
    bool ruleCheckStarted = false;
    // Pending from start until the update check begins; never made when the settings had it off.
    QTimer* updateTimer = nullptr;

    QString searchword;
    // The page the series page was opened from, where back returns.
    int detailFrom = 1;
    // Names of the rules the repository marks deprecated: left out of "全部接口".
    QSet<QString> deprecatedRules;
    QList<SearchItem> searchResult;
    // The original name to search for when an airing series' Chinese name finds nothing: set for
    // the next search, then kept by it.
    QString airingFallback;
    QString searchFallback;
    // Runs the search for searchFallback when there is one; true then.
    bool searchByFallback();
    void createFacts();

    QString currentEName;
    // The series on the detail page and the interface it came from, for the history.
    SearchItem currentItem;
    int currentInterface = 1;
    std::shared_ptr<HistoryStore> historyStore;
    FollowController* followController = nullptr;
    SourceSwitch* switcher = nullptr;
    QList<CrawlUtil::Road> detailRoads;
    QVector<QPointer<EpisodeButton>> buttons;
    // The episode a "继续观看" card asked for: its name, or only its place when it is the next one.
    QString continueName;
    int continueIndex = 0;
    // Only the newest detail page takes the marks read for it.
    quint64 detailGeneration = 0;
    // Episode clicks waiting for their saved position: the click's work has not ended yet.
    int positionLookups = 0;
    // Shared with a running link grab, which renames its entries on this thread.
    std::shared_ptr<EpisodeTable> detailResult = std::make_shared<EpisodeTable>();

    NetContext net;
    // Workers reach this controller only through here; it closes (and cancels them) when it goes.
    std::shared_ptr<HandBack> handBack;
    // Only the newest search, detail request and episode click may show their results.
    quint64 searchGeneration = 0;
    CancelToken detailToken;
    CancelToken playToken;
    bool updateCheckStarted = false;
};
