#pragma once

#include "base/NetContext.h"
#include "base/Signals.h"
#include "library/FollowCheck.h"
#include "rules/Rule.h"
#include "sources/CrawlUtil.h"
#include "sources/Sources.h"
#include "ui_mainForm.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVector>
#include <memory>

class AnimeDbController;
class BangumiAccountController;
struct AnimeSubject;
class Configuration;
class Consoles;
struct ContinueEntry;
class DanmakuHandOver;
class DetailController;
class EpisodeButton;
class FollowController;
class HandBack;
class HistoryStore;
class PageStack;
class PlaybackController;
class SeriesAccount;
class SourceSwitch;
class QComboBox;
class QLabel;
class SearchBarWidget;
class SearchController;
class SourceChoice;
class StartupChecks;
class WelcomeWidget;

// The main window's controller: builds the controllers of its features on the generated layout, in
// the start order, and wires them. Each controller owns its own state and jobs; this only forwards.
class _MainForm : public QObject, public Ui_mainForm {
    Q_OBJECT
public:
    explicit _MainForm(const NetContext& net, QObject* parent = nullptr);
    ~_MainForm() override;

    void init();

    // The consoles (mainwindow/Consoles): callable from any thread.
    void log(const QString& msg);
    void log_secondary(const QVariant& msg);
    LogSink consoleSink(const CancelToken& token);

    // The search (search/SearchController).
    void search();
    void verify(int number);
    void searchAiring(const AnimeSubject& subject);
    const QList<SearchItem>& results() const;

    // The series page (detail/DetailController), through the adapter current at the call.
    void detail(const SearchItem& item);
    // A "继续观看" card: the series' detail page through its own interface, the episode marked.
    void continueWith(const ContinueEntry& entry);
    // A series from the store (history, follows): its detail page through the source it was recorded
    // from; false (said on console 2) when that source is not loaded, rather than open it through
    // another.
    bool openSeries(const SourceKey& source, const SearchItem& item);
    // The episode table of the last detail fetch that completed, with the names a grab gave it.
    const EpisodeTable& episodes() const;
    const QVector<QPointer<EpisodeButton>>& episodeButtons() const;
    void showFacts(const AnimeSubject& subject);
    void hideFacts();
    static QString scoreLine(const AnimeSubject& subject);

    // Playback (playback/PlaybackController).
    void play(const QString& name, const QString& link);
    void playNext();
    void getAllLinks();
    bool isGrabbing() const;
    PlayerHeaders downloadHeaders() const;

    // The page stack (mainwindow/PageStack).
    void pageChanged();
    void back();

    // The sources (mainwindow/SourceChoice).
    const Sources& sources() const;
    int interfaceIndex() const;
    bool allSourcesChosen() const;
    FollowCheck::AdapterFor adapterFor() const;
    void changeInterface();
    void addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers = {},
                   const QString& label = {});
    void addRule(const Rule& rule);
    void removeRule(const QString& name);

    // The start-up checks (mainwindow/StartupChecks).
    void startUpdateCheck();
    void startRuleCheck();
    bool updateCheckScheduled() const;
    QString repositoryAddress() const;
    static constexpr int kFollowCheckDelayMs = 3000;
    static constexpr int kRuleCheckDelayMs = 5000;
    static constexpr int kConsoleLines = 5000;
    static QString ruleNewsLine(int updatable);

    // Asks the store for the welcome page's cards.
    void refreshContinue();
    // What the user watched; null only before init().
    const std::shared_ptr<HistoryStore>& history() const { return m_history; }
    FollowController* follows() const { return m_follows; }
    // "换源" and the switch to another source when an episode cannot be played.
    SourceSwitch* sourceSwitch() const { return m_switch; }
    const NetContext& netContext() const { return m_net; }

    // The background jobs of the window, one handle each; starting a job replaces its handle.
    enum class Job { Search, Detail, Grab, UpdateCheck, Resolve, PlayOn, RuleCheck };
    bool isRunning(Job job) const;
    // True while any worker of the window is still running.
    bool anyRunning() const;

    Configuration* config = nullptr;
    SearchBarWidget* txtSearchword = nullptr;
    WelcomeWidget* welcomeWidget = nullptr;
    AnimeDbController* animeDb = nullptr;
    // Made by the controllers that own them; here under the names the window has always used.
    QPushButton* btnVerify = nullptr;
    QComboBox* comboRoads = nullptr;
    QLabel* lblScoreCaption = nullptr;
    QLabel* lblScore = nullptr;
    QLabel* lblBangumiLink = nullptr;
    QLabel* lblSummary = nullptr;
    SearchFinish* searchFinish = nullptr;
    DetailFinish* detailFinish = nullptr;
    UpdateSignal* updateSignal = nullptr;
    // The comments of each episode played, handed to the player.
    DanmakuHandOver* danmaku = nullptr;
    // The user's Bangumi account: 我的在看, the series page's state, marks on finish.
    BangumiAccountController* bangumiAccount = nullptr;
    SeriesAccount* seriesAccount = nullptr;

signals:
    // The line about rule updates was clicked.
    void ruleRepositoryRequested();

private:
    void initVars();
    void welcome();
    void do_connect();
    void func();

    NetContext m_net;
    // Workers reach the window only through here; it closes (and cancels them) when it goes.
    std::shared_ptr<HandBack> m_handBack;
    std::shared_ptr<HistoryStore> m_history;
    FollowController* m_follows = nullptr;
    Consoles* m_consoles = nullptr;
    PageStack* m_pages = nullptr;
    SourceChoice* m_sources = nullptr;
    SearchController* m_search = nullptr;
    DetailController* m_detail = nullptr;
    PlaybackController* m_playback = nullptr;
    StartupChecks* m_startup = nullptr;
    SourceSwitch* m_switch = nullptr;
    void createSwitch();
};
