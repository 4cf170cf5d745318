#pragma once

#include "base/NetContext.h"
#include "base/Signals.h"
#include "sources/CrawlUtil.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

class AllSearch;
struct AnimeSubject;
class Consoles;
class HandBack;
class PageStack;
class QGridLayout;
class QPushButton;
class QWidget;
class SearchBarWidget;
class SourceChoice;

// The search: one source or every source ("全部接口"), the result grid, the fallback name of an
// airing series, and the verification a source's site may ask for before it answers.
class SearchController : public QObject {
    Q_OBJECT
public:
    // busy: whether another job refuses a search now (the series page's fetch).
    SearchController(QWidget* root, const NetContext& net, std::shared_ptr<HandBack> handBack,
                     Consoles* consoles, SourceChoice* sources, PageStack* pages, std::function<bool()> busy,
                     QObject* parent = nullptr);
    ~SearchController() override;

    void search();
    // Passes the verification page of source number (a rule's), then searches again.
    void verify(int number);
    // An airing series (welcome page, timetable): every source is searched for its Chinese name,
    // then for its original name when the first finds nothing.
    void searchAiring(const AnimeSubject& subject);

    bool isRunning() const { return thread_search && thread_search->isRunning(); }
    // True while a source of a search over every source has not answered yet.
    bool isAllRunning() const;
    // The hits of the last search that succeeded.
    const QList<SearchItem>& results() const { return searchResult; }
    // Sources whose last search met their verification page.
    const QList<int>& unverified() const { return m_unverified; }

    SearchBarWidget* txtSearchword;
    // The button beside the selector that offers each source whose search met its verification page.
    QPushButton* btnVerify;
    // Emitted on the GUI thread when a search's result has arrived, just before it is shown.
    SearchFinish* searchFinish;

signals:
    // A card was clicked; source (from 1) when the card names the source it came from, else 0.
    void cardClicked(const SearchItem& item, int source);

private:
    void _searchFinished(const QList<SearchItem>& items);
    // The search over every source: cards and a console line per source as each answers.
    void searchAll();
    // Runs the search for the fallback name when there is one; true then.
    bool searchByFallback();
    // A result card after the last one; a card of source (from 1) names it and opens through it.
    void addCard(const SearchItem& item, int source = 0);
    // Puts in the grid the cards that one slice of the GUI thread's time allows, and comes back for
    // the rest after whatever else is waiting (another source's answer, a click).
    void addPendingCards();
    void createVerifyButton(QWidget* root);
    void needsVerification(int number);
    void showVerifyButton();

    NetContext m_net;
    std::shared_ptr<HandBack> m_handBack;
    Consoles* m_consoles;
    SourceChoice* m_sources;
    PageStack* m_pages;
    std::function<bool()> m_busy;
    QGridLayout* m_grid;
    QWidget* m_stack;

    QPointer<QThread> thread_search;
    std::unique_ptr<AllSearch> m_allSearch;
    // Only the newest search may show its results.
    quint64 m_generation = 0;
    QString searchword;
    QList<SearchItem> searchResult;
    // The hits of the search over every source so far, in the order of the cards.
    QList<SearchItem> m_allFound;
    bool m_allAnswered = false;
    // Cards of the search over every source not yet in the grid, with their source: every answer is
    // told at once, and hundreds of cards never stop the window.
    QList<QPair<SearchItem, int>> m_pendingCards;
    bool m_cardsScheduled = false;
    // The original name to search for when an airing series' Chinese name finds nothing: set for
    // the next search, then kept by it.
    QString m_airingFallback;
    QString m_searchFallback;
    // Sources (by number) whose last search met their verification page: verification is offered,
    // never forced.
    QList<int> m_unverified;
};
