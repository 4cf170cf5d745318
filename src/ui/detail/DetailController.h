#pragma once

#include "base/NetContext.h"
#include "base/Signals.h"
#include "jobs/CancelToken.h"
#include "library/HistoryEpisode.h"
#include "player/PlayOrigin.h"
#include "sources/CrawlUtil.h"
#include "sources/PlayerHeaders.h"
#include "sources/SourceKey.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVector>
#include <memory>

class AnimeDbController;
class BangumiAccountController;
class Consoles;
struct ContinueEntry;
class EpisodeButton;
class FollowController;
class HandBack;
class HistoryStore;
class PageStack;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;
class SeriesFacts;
class SourceChoice;
class SourceSwitch;

// The series page: its facts, its play sources ("线路") and one button per episode with the watched
// marks, the follow toggle's series.
class DetailController : public QObject {
    Q_OBJECT
public:
    // page: the series page of the layout, where its widgets are found by name.
    DetailController(QWidget* page, const NetContext& net, std::shared_ptr<HandBack> handBack,
                     Consoles* consoles, SourceChoice* sources, PageStack* pages,
                     std::shared_ptr<HistoryStore> history, FollowController* follows,
                     AnimeDbController* animeDb, BangumiAccountController* account,
                     QObject* parent = nullptr);

    // Opens the series page for item; source 0: through the adapter current at the call, else through
    // source number source (a card of a search over every source), which the history then keeps.
    void detail(const SearchItem& item, int source = 0);
    // After detail: the episode a "继续观看" card asked for is marked.
    void markContinue(const ContinueEntry& entry);
    bool isRunning() const { return thread_detail && thread_detail->isRunning(); }
    // "换源": a series opens where it took the series last.
    void setSwitch(SourceSwitch* switcher) { m_switch = switcher; }
    // The page's source, series and episodes, as a play starts from them.
    PlayOrigin pageOrigin() const;
    // The episode a "继续观看" card (or a switch of source) asked to mark.
    const QString& continueName() const { return m_continueName; }
    void setContinueName(const QString& name) { m_continueName = name; }

    // What resolves the page's episodes: the source it came from, until the selector changes.
    std::shared_ptr<CrawlUtil> adapter() const;
    PlayerHeaders headers() const;
    // The series on the page and the source it is recorded under.
    const SearchItem& item() const { return m_item; }
    SourceKey sourceKey() const;
    const QString& title() const { return currentEName; }
    // The episode table shown, shared with a running link grab, which renames its entries here.
    const std::shared_ptr<EpisodeTable>& table() const { return detailResult; }
    // Place of name in the table, from 1; 0 when it is not there.
    int indexOf(const QString& name) const;
    // The buttons of the page, in episode order.
    const QVector<QPointer<EpisodeButton>>& episodeButtons() const { return m_buttons; }

    SeriesFacts* facts() const { return m_facts; }
    QComboBox* comboRoads;
    // Emitted on the GUI thread when the episode table has arrived, just before it is shown.
    DetailFinish* detailFinish;

signals:
    // The page shows the episodes of a series.
    void episodesShown();
    void episodeClicked(const QString& name, const QString& link);
    // A series page opened (its title), and later the anime database's subject matched to it.
    void seriesOpened(const QString& title);
    void subjectMatched(int subjectId);

private:
    void _detailFinish(const EpisodeTable& table);
    // The play sources of the series shown: a selector "线路" when there are several.
    void showRoads(const QList<CrawlUtil::Road>& roads);
    void _switchRoad(int road);
    void clearEpisodeButtons();
    void fillEpisodeButtons(const EpisodeTable& table);
    // The watched marks of the buttons shown, from the store; only the newest page takes them.
    void readWatched();
    void markWatched(const QVector<HistoryEpisode>& saved);

    NetContext m_net;
    std::shared_ptr<HandBack> m_handBack;
    Consoles* m_consoles;
    SourceChoice* m_sources;
    PageStack* m_pages;
    std::shared_ptr<HistoryStore> m_history;
    FollowController* m_follows;
    SeriesFacts* m_facts;
    SourceSwitch* m_switch = nullptr;
    QPushButton* m_btnFollowSeries;
    QLabel* m_lblTitle;
    QLabel* m_lblTime;
    QLabel* m_lblArea;
    QLabel* m_lblStars;
    QLabel* m_lblType;
    QLabel* m_lblCover;
    QGridLayout* m_gridBtns;
    QWidget* m_scrollBtns;

    QPointer<QThread> thread_detail;
    CancelToken m_token;
    // Counts the tables shown: marks read for an older one are dropped.
    quint64 m_generation = 0;
    QString currentEName;
    SearchItem m_item;
    int m_interface = 1;
    // Set when the page came from a card of a search over every source.
    std::shared_ptr<CrawlUtil> m_pageAdapter;
    PlayerHeaders m_pageHeaders;
    QList<CrawlUtil::Road> m_roads;
    std::shared_ptr<EpisodeTable> detailResult = std::make_shared<EpisodeTable>();
    QVector<QPointer<EpisodeButton>> m_buttons;
    // The episode a "继续观看" card asked for: its name, or only its place when it is the next one.
    QString m_continueName;
    int m_continueIndex = 0;
};
