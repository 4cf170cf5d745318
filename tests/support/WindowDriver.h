#pragma once

#include "ConsoleText.h"
#include "base/NetContext.h"
#include "detail/EpisodeButton.h"
#include "detail/SourceSwitch.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/SourceSelector.h"
#include "mainwindow/_MainForm.h"
#include "search/SearchBarWidget.h"
#include "welcome/WelcomeWidget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

// Drives a main window the way the tests do (header-only: the support library links no widgets).
// Widgets are found by their object names, which stay wherever the code behind them moves; what
// no widget shows is asked of the window's controller here, and only here.
namespace TestSupport {

// The pages of the main window's stack, by object name.
namespace Page {
inline const QString Welcome = QStringLiteral("pageWelcome");
inline const QString Results = QStringLiteral("pageSearchResult");
inline const QString Detail = QStringLiteral("pageDetail");
inline const QString NoResult = QStringLiteral("pageNoResult");
} // namespace Page

class WindowDriver {
public:
    WindowDriver() = default;
    explicit WindowDriver(MainForm* window) { attach(window); }
    void attach(MainForm* window) { m_window = window; }
    MainForm* mainWindow() const { return m_window; }

    // The one object of the main window named name (none of a window opened from it), under the page
    // named page when one is given; a test that asks for a name the window lacks, or holds twice,
    // stops here rather than crash or read the wrong widget later.
    template <class T = QWidget> T* find(const QString& name, const QString& page = {}) const {
        QObject* root = m_window;
        if (root && !page.isEmpty())
            root = find<QWidget>(page);
        QList<T*> found;
        if (root) {
            for (T* object : root->findChildren<T*>(name))
                if (inMainWindow(object))
                    found << object;
        }
        if (found.size() != 1)
            qFatal("the main window holds %d %s named %s", int(found.size()), T::staticMetaObject.className(),
                   qPrintable(name));
        return found.first();
    }

    // The frame.
    QGridLayout* gridMain() const { return find<QGridLayout>(QStringLiteral("gridMain")); }
    QWidget* widgetTop() const { return find(QStringLiteral("widgetTop")); }
    QPushButton* btnMinSize() const { return button(QStringLiteral("btnMinSize")); }
    QPushButton* btnMaxSize() const { return button(QStringLiteral("btnMaxSize")); }
    QPushButton* btnClose() const { return button(QStringLiteral("btnClose")); }
    QPushButton* btnSetting() const { return button(QStringLiteral("btnSetting")); }
    QPushButton* btnAbout() const { return button(QStringLiteral("btnAbout")); }
    QPushButton* btnHowToUse() const { return button(QStringLiteral("btnHowToUse")); }
    QPushButton* btnUpdataLogs() const { return button(QStringLiteral("btnUpdataLogs")); }
    QPushButton* btnHistory() const { return button(QStringLiteral("btnHistory")); }
    QPushButton* btnFollow() const { return button(QStringLiteral("btnFollow")); }
    QPushButton* btnOpenSource() const { return button(QStringLiteral("btnOpenSource")); }
    QPushButton* btnBatchDownload() const { return button(QStringLiteral("btnBatchDownload")); }
    QPushButton* btnBack() const { return button(QStringLiteral("btnBack")); }
    // console 1 or 2.
    QPlainTextEdit* consoleView(int number) const {
        return find<QPlainTextEdit>(QStringLiteral("console%1").arg(number));
    }
    QStringList console1() const { return consoleBodies(consoleView(1)); }
    QStringList console2() const { return consoleBodies(consoleView(2)); }

    // The pages.
    QStackedWidget* stackedWidget() const { return find<QStackedWidget>(QStringLiteral("stackedWidget")); }
    // The object name of the page shown (see Page).
    QString page() const {
        QWidget* current = stackedWidget()->currentWidget();
        return current ? current->objectName() : QString();
    }
    void showPage(const QString& name) { stackedWidget()->setCurrentWidget(find(name)); }
    QWidget* pageWelcome() const { return find(Page::Welcome); }
    QWidget* pageDetail() const { return find(Page::Detail); }
    QGridLayout* gridWelcome() const { return find<QGridLayout>(QStringLiteral("gridWelcome")); }
    WelcomeWidget* welcomeWidget() const { return find<WelcomeWidget>(QStringLiteral("welcomeWidget")); }

    // Searching.
    SourceSelector* comboSelectInterface() const {
        return find<SourceSelector>(QStringLiteral("comboSelectInterface"));
    }
    // The interface selector's entries, in order.
    QStringList selector() const {
        QStringList entries;
        for (int i = 0; i < comboSelectInterface()->count(); ++i)
            entries << comboSelectInterface()->itemText(i);
        return entries;
    }
    // Chooses the selector's entry label.
    void choose(const QString& label) {
        const int index = comboSelectInterface()->findText(label);
        QVERIFY2(index >= 0,
                 qPrintable(
                     QStringLiteral("no interface %1 in %2").arg(label, selector().join(QLatin1Char(',')))));
        comboSelectInterface()->setCurrentIndex(index);
    }
    // Chooses "全部接口", the selector's last entry.
    void chooseAll() {
        const int last = comboSelectInterface()->count() - 1;
        QCOMPARE(comboSelectInterface()->itemText(last), QStringLiteral("全部接口"));
        comboSelectInterface()->setCurrentIndex(last);
    }
    SearchBarWidget* txtSearchword() const { return find<SearchBarWidget>(QStringLiteral("txtSearchword")); }
    QPushButton* btnSearch() const { return button(QStringLiteral("btnSearch")); }
    QPushButton* btnVerify() const { return button(QStringLiteral("btnVerify")); }
    // Types word in the search bar and clicks the search button.
    void search(const QString& word) {
        txtSearchword()->setText(word);
        QTest::mouseClick(btnSearch(), Qt::LeftButton);
    }
    // The search for what the bar holds, as the search button starts it.
    void search() { controller()->search(); }
    // The result cards' grid.
    QGridLayout* grid() const { return find<QGridLayout>(QStringLiteral("grid"), Page::Results); }
    // The hits of the last search that succeeded.
    const QList<SearchItem>& results() const { return controller()->results(); }

    // The series page.
    // Opens item's series page through the interface chosen.
    void openSeries(const SearchItem& item) { controller()->detail(item); }
    // Opens a stored series through the source it was recorded from.
    bool openSeries(const SourceKey& source, const SearchItem& item) {
        return controller()->openSeries(source, item);
    }
    void back() { controller()->back(); }
    QLabel* lblTitle() const { return detailLabel(QStringLiteral("lblTitle")); }
    QLabel* lblArea() const { return detailLabel(QStringLiteral("lblArea")); }
    QLabel* lblTime() const { return detailLabel(QStringLiteral("lblTime")); }
    QLabel* lblType() const { return detailLabel(QStringLiteral("lblType")); }
    QLabel* lblStars() const { return detailLabel(QStringLiteral("lblStars")); }
    QLabel* lblScore() const { return detailLabel(QStringLiteral("lblScore")); }
    QLabel* lblBangumiLink() const { return detailLabel(QStringLiteral("lblBangumiLink")); }
    QLabel* lblSummary() const { return detailLabel(QStringLiteral("lblSummary")); }
    // The captions before the facts.
    QLabel* lblAreaCaption() const { return detailLabel(QStringLiteral("lblAreaCaption")); }
    QLabel* lblTimeCaption() const { return detailLabel(QStringLiteral("lblTimeCaption")); }
    QLabel* lblTypeCaption() const { return detailLabel(QStringLiteral("lblTypeCaption")); }
    QLabel* lblStarsCaption() const { return detailLabel(QStringLiteral("lblStarsCaption")); }
    QGridLayout* gridFacts() const { return find<QGridLayout>(QStringLiteral("gridFacts"), Page::Detail); }
    QWidget* widgetDesc() const { return find(QStringLiteral("widgetDesc"), Page::Detail); }
    QComboBox* comboRoads() const { return find<QComboBox>(QStringLiteral("comboRoads"), Page::Detail); }
    QPushButton* btnFollowSeries() const {
        return find<QPushButton>(QStringLiteral("btnFollowSeries"), Page::Detail);
    }
    QWidget* scrollBtns() const { return find(QStringLiteral("scrollBtns"), Page::Detail); }
    QGridLayout* gridBtns() const { return find<QGridLayout>(QStringLiteral("gridBtns"), Page::Detail); }
    // The episode buttons in episode order.
    QVector<QPointer<EpisodeButton>> episodeButtons() const {
        QVector<QPointer<EpisodeButton>> out;
        QGridLayout* buttons = gridBtns();
        for (int i = 0; i < buttons->count(); ++i)
            if (auto* button = qobject_cast<EpisodeButton*>(buttons->itemAt(i)->widget()))
                out << button;
        return out;
    }
    // Episode index (from 0); null when there are not that many.
    EpisodeButton* episodeButton(int index) const { return episodeButtons().value(index).data(); }
    // The episode table of the last series page that arrived.
    const EpisodeTable& episodes() const { return controller()->episodes(); }
    void showFacts(const AnimeSubject& subject) { controller()->showFacts(subject); }

    // Playing: the tool bar under the pages.
    QLabel* lblLastPlayEpisodeName() const { return find<QLabel>(QStringLiteral("lblLastPlayEpisodeName")); }
    QLabel* lblLastPlayEpisodeNum() const { return find<QLabel>(QStringLiteral("lblLastPlayEpisodeNum")); }
    QPushButton* btnGetAllLinks() const { return button(QStringLiteral("btnGetAllLinks")); }
    QPushButton* btnNext() const { return button(QStringLiteral("btnNext")); }
    void play(const QString& name, const QString& link) { controller()->play(name, link); }
    void playNext() { controller()->playNext(); }
    // The link grab, as its button starts it.
    void getAllLinks() { controller()->getAllLinks(); }

    // The consoles' writers.
    void log(const QString& message) { controller()->log(message); }
    void logSecondary(const QVariant& message) { controller()->log_secondary(message); }

    // What no widget shows.
    bool isRunning(_MainForm::Job job) const { return controller()->isRunning(job); }
    bool isGrabbing() const { return controller()->isGrabbing(); }
    bool anyRunning() const { return controller()->anyRunning(); }
    bool updateCheckScheduled() const { return controller()->updateCheckScheduled(); }
    void startUpdateCheck() { controller()->startUpdateCheck(); }
    UpdateSignal* updateSignal() const { return controller()->updateSignal; }
    const NetContext& netContext() const { return controller()->netContext(); }
    const std::shared_ptr<HistoryStore>& history() const { return controller()->history(); }
    void refreshContinue() { controller()->refreshContinue(); }
    void continueWith(const ContinueEntry& entry) { controller()->continueWith(entry); }
    FollowController* follows() const { return controller()->follows(); }
    // Whether the sources chosen by "换源" in earlier runs have been read from the store.
    bool sourceChoicesRead() const { return controller()->sourceSwitch()->knowsChoices(); }
    AnimeDbController* animeDbController() const { return controller()->animeDb; }
    BangumiAccountController* bangumiAccount() const { return controller()->bangumiAccount; }
    SeriesAccount* seriesAccount() const { return controller()->seriesAccount; }
    const Sources& sources() const { return controller()->sources(); }
    int interfaceIndex() const { return controller()->interfaceIndex(); }
    bool allSourcesChosen() const { return controller()->allSourcesChosen(); }
    void addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers = {},
                   const QString& label = {}) {
        controller()->addSource(name, std::move(make), headers, label);
    }
    void addRule(const Rule& rule) { controller()->addRule(rule); }
    void removeRule(const QString& name) { controller()->removeRule(name); }
    QString repositoryAddress() const { return controller()->repositoryAddress(); }

private:
    QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
    QLabel* detailLabel(const QString& name) const { return find<QLabel>(name, Page::Detail); }
    bool inMainWindow(QObject* object) const {
        for (QObject* o = object; o && o != m_window; o = o->parent()) {
            if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
                return false;
        }
        return true;
    }
    _MainForm* controller() const {
        _MainForm* found =
            m_window ? m_window->findChild<_MainForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        if (!found)
            qFatal("no main window to drive");
        return found;
    }

    QPointer<MainForm> m_window;
};

} // namespace TestSupport
