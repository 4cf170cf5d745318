#pragma once

#include "base/Configuration.h"
#include "mainwindow/MainForm.h"
#include "Site1Fixture.h"
#include "TestServer.h"
#include "WindowDriver.h"
#include "base/UserPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <functional>
#include <memory>

// The GUI tests' shared set-up (header-only: the support library links no widgets).
namespace TestSupport {

// A stand-in main player that records each call's arguments ("argc|first argument"), one call a
// line; installed in the settings for as long as the test runs.
class RecordingPlayer {
public:
    explicit RecordingPlayer(WorkingFolder& folder)
        : m_record(folder.path() + QStringLiteral("/played.txt")),
          m_path(folder.path() + QStringLiteral("/player.sh")) {
        folder.writeFile(QStringLiteral("player.sh"),
                         QStringLiteral("#!/bin/sh\necho \"$#|$1\" >> '%1'\n").arg(m_record).toUtf8());
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Configuration::getInstance()->player_pot_path = m_path;
        Configuration::getInstance()->player_vlc_path = std::nullopt;
    }
    QStringList played() const {
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clear() { QFile::remove(m_record); }

private:
    QString m_record;
    QString m_path;
};

// One main window on the offscreen platform whose requests go to a loopback server, and the driver
// over it.
class WindowHarness : public WindowDriver {
public:
    // The update check stays off unless a test asks for it: otherwise every window would send a request
    // two seconds after it opened and leave a worker behind.
    bool checkUpdate = false;
    // The same for the check of followed series.
    bool checkFollows = false;
    // And for the check of the rule repository.
    bool checkRules = false;
    // And for the anime database's calendar and series facts.
    bool animeDb = false;
    // The greeting's player starts the sound back end's threads, each with its own stack and heap,
    // at a moment the test does not choose (the memory tests see them); its test is the welcome page's.
    bool playSound = false;

    void open(const NetContext& net) {
        // Past the first start: the first-run dialog would hold the construction in its modal loop.
        Configuration::getInstance()->first_open = false;
        Configuration::getInstance()->checkUpdate = checkUpdate;
        Configuration::getInstance()->check_follows = checkFollows;
        Configuration::getInstance()->check_rule_updates = checkRules;
        Configuration::getInstance()->use_anime_db = animeDb;
        Configuration::getInstance()->play_sound = playSound;
        window = std::make_unique<MainForm>(net);
        attach(window.get());
        window->show();
    }
    void open(const LoopbackServer& server, long stallSeconds = 2) { open(netVia(server, stallSeconds)); }
    // Closing cancels what still runs; a test that wants to see the end waits with idle() first.
    void close() { window.reset(); }
    // Serves names as the episodes of site's series id and opens its page under title; the caller
    // waits for what it needs of the page.
    void openSeries(Site1Fixture& site, int id, const QStringList& names, const QString& title) {
        site.setSeries(id, {names, 0, false});
        SearchItem item;
        item.url = Site1Fixture::seriesUrl(id);
        item.title = title;
        openSeries(item);
    }
    using WindowDriver::openSeries;
    // No worker of the window runs any more and every result it handed back has been shown.
    bool idle(int timeoutMs = 30000) {
        const bool done = QTest::qWaitFor([this] { return !anyRunning(); }, timeoutMs);
        QCoreApplication::processEvents();
        return done;
    }

    std::unique_ptr<MainForm> window;
};

// Makes folder the portable program's folder with the demo sites' rule in its rules folder; returns
// the rule's text (empty when it could not be read).
inline QByteArray portableWithDemoRule(WorkingFolder& folder) {
    UserPaths::Environment env = UserPaths::Environment::ofProcess();
    env.workingDir = env.programDir = folder.path();
    UserPaths::setCurrent(UserPaths::locate(env));
    QFile shipped(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                      .filePath(QStringLiteral("tools/demo-sites/rules/dm3-anime.json")));
    if (!UserPaths::current().portable() || !shipped.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = shipped.readAll();
    folder.writeFile(QStringLiteral("user data/rules/dm3-anime.json"), text);
    return text;
}

// Maximise, restore, maximise, restore by the window's button, the window at (30, 40) at first and at
// (50, 60) before the second maximise: each maximise fills screen from the origin without the shadow
// margin (the first through the window system, the size it settles on kept), each restore brings back
// the earlier size, place and margin. afterEach runs after every step, told whether it maximised.
inline void maximiseRestoreTwice(WindowHarness& h, const QSize& screen,
                                 const std::function<void(bool maximised)>& afterEach = {}) {
    MainForm* w = h.window.get();
    QGridLayout* grid = h.gridMain();
    const QMargins shadow(8, 8, 8, 8);
    const QSize start = w->size();
    QCOMPARE(grid->contentsMargins(), shadow);
    for (const QPoint& place : {QPoint(30, 40), QPoint(50, 60)}) {
        w->move(place);
        QTRY_COMPARE(w->pos(), place);
        QTest::mouseClick(h.btnMaxSize(), Qt::LeftButton);
        QVERIFY(w->isMaxing);
        QTRY_COMPARE(w->size(), screen);
        QTRY_COMPARE(w->pos(), QPoint(0, 0));
        QTRY_COMPARE(w->maxSize.value_or(QSize()), screen);
        QCOMPARE(grid->contentsMargins(), QMargins());
        if (afterEach)
            afterEach(true);
        if (QTest::currentTestFailed())
            return;
        QTest::mouseClick(h.btnMaxSize(), Qt::LeftButton);
        QVERIFY(!w->isMaxing);
        QTRY_COMPARE(w->size(), start);
        QTRY_COMPARE(w->pos(), place);
        QCOMPARE(grid->contentsMargins(), shadow);
        if (afterEach)
            afterEach(false);
        if (QTest::currentTestFailed())
            return;
    }
}

} // namespace TestSupport

// Like QTEST_MAIN, but on the offscreen platform unless the caller chose another.
#define LUMORA_GUI_TEST_MAIN(TestObject)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                                   \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
