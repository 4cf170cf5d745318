#include "mainwindow/AppMain.h"
#include "about/AboutForm.h"
#include "downloads/BatchDownloadForm.h"
#include "settings/InitDialog.h"
#include "about/LogsForm.h"
#include "settings/SettingForm.h"
#include "about/UpdateForm.h"
#include "ModalAnswer.h"
#include "base/R.h"
#include "Site1Fixture.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <functional>
#include <cstdio>

// The window's own frame: closing with its two dialogs, the immediate exit, maximise and restore,
// dragging by the top strip, the painted shadow and the browser buttons.

namespace {

// Set in a child: the proxy address of the parent's server, which never answers.
const char* const kChildProxy = "LUMORA_FRAME_CHILD_PROXY";
// Set in a child: the file whose appearance tells it that its search waits on the server.
const char* const kGoFile = "LUMORA_FRAME_GO";
constexpr char kClosingMarker[] = "closing at ";

const QByteArray kSettings =
    R"({"first_open": false, "user_name": "\u7528\u6237", "anim_duration": 600, "curr_interface": 1, )"
    R"("player_vlc_path": null, "player_pot_path": null, "idm_path": null, "play_anim": true, )"
    R"("play_sound": true, "showClosingWarning": false, "checkUpdate": true})";

// Milliseconds on the system-wide monotonic clock, comparable between parent and child.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ServedReply stalled() {
    ServedReply reply;
    reply.stall = true;
    return reply;
}

// The shadow tiles in drawing order, each with a colour of its own. Corners are 16 x 16 and edges
// 4 x 4, so a tile drawn at its own size instead of its rectangle shows.
struct Tile {
    const char* name;
    QRgb colour;
};
const Tile kTiles[] = {{"left_top", 0xffff0000},     {"right_top", 0xff00ff00}, {"left_bottom", 0xff0000ff},
                       {"right_bottom", 0xffffff00}, {"left_mid", 0xffff00ff},  {"right_mid", 0xff00ffff},
                       {"top_mid", 0xff800000},      {"bottom_mid", 0xff008000}};

QString tilePath(const Tile& t) {
    return QStringLiteral("resource/imgs/shadow/%1.png").arg(QLatin1String(t.name));
}

void writeTile(const Tile& t) {
    const int side = QByteArray(t.name).endsWith("_mid") ? 4 : 16;
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(t.colour);
    QDir().mkpath(QStringLiteral("resource/imgs/shadow"));
    img.save(tilePath(t));
}

// The tile's target rectangle in a window of width w and height h.
QRect targetOf(int i, int w, int h) {
    const int s = MainForm::SHADOW_WIDTH;
    const QRect targets[] = {{0, 0, s, s},         {w - s, 0, s, s},        {0, h - s, s, s},
                             {w - s, h - s, s, s}, {0, s, s, h - 2 * s},    {w - s, s, s, h - 2 * s},
                             {s, 0, w - 2 * s, s}, {s, h - s, w - 2 * s, s}};
    return targets[i];
}

// What a close dialog showed.
struct Shown {
    bool seen = false;
    QString title, text, yes, no;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool noIsDefault = false;
    QRgb iconColour = 0;
};

// Receives what QDesktopServices::openUrl would have given the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Set in a child: how it is closed. "button": through its close button once its search waits on the
// server. "request": a close request of the window system with every other window open; "request,
// grab": the same during a link grab, the dialog answered Yes.
const char* const kChildMode = "LUMORA_FRAME_CHILD_MODE";

// The child: the real program, closed once the go file appears.
int runChild(int argc, char** argv) {
    const QString goFile = qEnvironmentVariable(kGoFile);
    const QByteArray mode = qgetenv(kChildMode);
    TestSupport::WorkingFolder folder;
    folder.writeFile(QStringLiteral("resource/imgs/.keep"), QByteArray());
    folder.writeFile(QStringLiteral("user data/config.json"), kSettings);
    folder.writeFile(QStringLiteral("user data/endpoints.json"),
                     "{\"proxy\": \"" + qgetenv(kChildProxy) + "\"}");
    return runProgram(argc, argv, [goFile, mode](MainForm& window) {
        TestSupport::WindowDriver d(&window);
        if (mode == "button") {
            d.txtSearchword()->setText(QStringLiteral("少女"));
            d.search();
        } else {
            for (QPushButton* b : {d.btnSetting(), d.btnBatchDownload(), d.btnAbout(), d.btnUpdataLogs()})
                QTest::mouseClick(b, Qt::LeftButton);
        }
        if (mode == "request, grab") {
            SearchItem item;
            item.url = Site1Fixture::seriesUrl(1);
            item.title = QStringLiteral("抓取");
            d.openSeries(item);
            // The grab starts once the series' episodes are listed.
            auto* startGrab = new QTimer(&window);
            QObject::connect(startGrab, &QTimer::timeout, &window, [d, startGrab] {
                if (!d.btnGetAllLinks()->isEnabled())
                    return;
                startGrab->stop();
                QTest::mouseClick(d.btnGetAllLinks(), Qt::LeftButton);
            });
            startGrab->start(10);
            TestSupport::whenShown<QMessageBox>([](QMessageBox* box) {
                std::printf("asked: %s\n", box->windowTitle().toUtf8().constData());
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            });
        }
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [goFile, d, poll, mode, &window] {
            if (!QFileInfo::exists(goFile))
                return;
            poll->stop();
            // Left in the buffer on purpose: the exit must flush it.
            std::printf("%s%lld search=%d grab=%d\n", kClosingMarker, steadyMs(),
                        int(d.isRunning(_MainForm::Job::Search)), int(d.isGrabbing()));
            if (mode == "button")
                QTest::mouseClick(d.btnClose(), Qt::LeftButton);
            else
                window.close();
            std::printf("still running after the close\n");
        });
        poll->start(10);
    });
}

// What a child printed and how it ended.
struct ChildEnd {
    bool ended = false;
    bool ready = false; // the condition the parent waited for before it let the child close
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out, err;
    qint64 tookMs = -1; // from the close to the end of the process
    QByteArray state;   // what ran at the close, as the child saw it
};

} // namespace

class tst_WindowFrame : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    // The series pages of a grab; the resolver it then waits on never answers.
    Site1Fixture site;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    int exits = 0;

    bool searchHeld() const {
        for (const ServedRequest& r : server->requests())
            if (r.path == "/ssszz.php")
                return true;
        return false;
    }

    void open() {
        // Long limits: a grab must still be waiting on the resolver when the dialog is answered.
        h.open(TestSupport::netVia(*server, 300, 600));
        h.window->exitProcess = [this] { ++exits; };
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    // A press goes to whatever widget is under the window point p, moves and releases to the widget
    // pressed last, as the window system does; a widget that leaves the mouse alone passes it on.
    QPointer<QWidget> grabber;
    void mouse(QEvent::Type type, const QPoint& p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        if (type == QEvent::MouseButtonPress || !grabber) {
            grabber = h.window->childAt(p);
            if (!grabber)
                grabber = h.window.get();
        }
        const QPoint local = grabber->mapFrom(h.window.get(), p);
        QMouseEvent event(type, local, h.window->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(grabber, &event);
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        // The grab writes its list to the desktop.
        QVERIFY(!TestSupport::useTemporaryHome(home.path()).isEmpty());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        folder->writeFile(QStringLiteral("user data/config.json"), kSettings);
        for (const Tile& t : kTiles)
            writeTile(t);
        QImage logo(32, 32, QImage::Format_ARGB32);
        logo.fill(0xff123456);
        QVERIFY(logo.save(QStringLiteral("resource/imgs/logo.png")));
        site.setSeries(1, {{QStringLiteral("a")}, 0, false});
        server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) {
            return r.host == "www.anime-site1.com" ? site.reply(r) : stalled();
        });
        QVERIFY(server->listen());
    }
    void init() { exits = 0; }
    void cleanup() {
        h.close();
        Configuration::getInstance()->showClosingWarning = false;
        for (const Tile& t : kTiles)
            writeTile(t);
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
    }

    void closeDecision_data() {
        QTest::addColumn<QString>("how"); // button, request (close()) or event (a QCloseEvent sent)
        QTest::addColumn<bool>("grabbing");
        QTest::addColumn<bool>("warning"); // showClosingWarning
        QTest::addColumn<bool>("others");  // the settings, batch, About and release-history windows open
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title"); // empty: no dialog
        QTest::addColumn<bool>("ends");
        const auto s = [](const char* text) { return QString::fromLatin1(text); };
        const QString grabTitle = QStringLiteral("警告");
        const QString askTitle = QStringLiteral("行きたいですか？");
        const QString button = s("button");
        QTest::newRow("idle, no warning")
            << button << false << false << false << QString() << QString() << true;
        QTest::newRow("idle, warning, yes")
            << button << false << true << false << s("yes") << askTitle << true;
        QTest::newRow("idle, warning, no")
            << button << false << true << false << s("no") << askTitle << false;
        QTest::newRow("idle, warning, escape")
            << button << false << true << false << s("escape") << askTitle << false;
        QTest::newRow("idle, warning, enter at once")
            << button << false << true << false << s("enter") << askTitle << false;
        QTest::newRow("idle, warning, dialog closed")
            << button << false << true << false << s("close") << askTitle << false;
        QTest::newRow("grab, no warning, yes")
            << button << true << false << false << s("yes") << grabTitle << true;
        QTest::newRow("grab, no warning, no")
            << button << true << false << false << s("no") << grabTitle << false;
        QTest::newRow("grab, no warning, enter at once")
            << button << true << false << false << s("enter") << grabTitle << false;
        QTest::newRow("grab, warning, escape")
            << button << true << true << false << s("escape") << grabTitle << false;
        // Alt+F4, the task bar, a logout: the window system's close request takes the same decision.
        QTest::newRow("request, idle, no warning, others open")
            << s("request") << false << false << true << QString() << QString() << true;
        QTest::newRow("request, grab, no")
            << s("request") << true << false << false << s("no") << grabTitle << false;
        QTest::newRow("request, grab, others open, yes")
            << s("request") << true << false << true << s("yes") << grabTitle << true;
        QTest::newRow("request, grab, others open, escape")
            << s("request") << true << true << true << s("escape") << grabTitle << false;
        QTest::newRow("event, warning, no")
            << s("event") << false << true << false << s("no") << askTitle << false;
        QTest::newRow("event, warning, others open, yes")
            << s("event") << false << true << true << s("yes") << askTitle << true;
    }
    void closeDecision() {
        QFETCH(QString, how);
        QFETCH(bool, grabbing);
        QFETCH(bool, warning);
        QFETCH(bool, others);
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(bool, ends);
        open();
        Configuration::getInstance()->showClosingWarning = warning;
        if (grabbing) {
            SearchItem item;
            item.url = Site1Fixture::seriesUrl(1);
            item.title = QStringLiteral("抓取");
            h.openSeries(item);
            QTRY_VERIFY(h.btnGetAllLinks()->isEnabled());
            QTest::mouseClick(h.btnGetAllLinks(), Qt::LeftButton);
            QVERIFY(h.isGrabbing());
        }
        if (others)
            for (QPushButton* b : {h.btnSetting(), h.btnBatchDownload(), h.btnAbout(), h.btnUpdataLogs()})
                QTest::mouseClick(b, Qt::LeftButton);

        Shown shown;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            answerer.stop();
            shown.seen = true;
            shown.title = box->windowTitle();
            shown.text = box->text();
            shown.icon = box->icon();
            shown.yes = box->button(QMessageBox::Yes)->text();
            shown.no = box->button(QMessageBox::No)->text();
            shown.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            shown.iconColour = box->windowIcon().pixmap(32).toImage().pixel(16, 16);
            if (answer == QLatin1String("yes"))
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            else if (answer == QLatin1String("no"))
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            else if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (answer == QLatin1String("enter"))
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->close();
        });
        answerer.start(10);
        if (how == QLatin1String("button")) {
            QTest::mouseClick(h.btnClose(), Qt::LeftButton);
        } else if (how == QLatin1String("request")) {
            // The process ends in the decision or not at all: the window never closes itself.
            QVERIFY(!h.window->close());
        } else {
            QCloseEvent event;
            QApplication::sendEvent(h.window.get(), &event);
            QVERIFY(!event.isAccepted());
        }
        answerer.stop();

        QCOMPARE(exits, ends ? 1 : 0);
        QCOMPARE(shown.seen, !title.isEmpty());
        if (shown.seen) {
            QCOMPARE(shown.title, title);
            QVERIFY(shown.noIsDefault);
            QCOMPARE(shown.iconColour, QRgb(0xff123456));
            if (grabbing) {
                QCOMPARE(shown.text, QStringLiteral("当前正在抓取链接中...\n确定退出吗？"));
                QCOMPARE(shown.icon, QMessageBox::Warning);
                QCOMPARE(shown.yes, QStringLiteral("&Yes"));
                QCOMPARE(shown.no, QStringLiteral("&No"));
            } else {
                QCOMPARE(shown.text, QStringLiteral("本当に行きたいですか？ \n本当に行きたいですか？ "));
                QCOMPARE(shown.icon, QMessageBox::Question);
                QCOMPARE(shown.yes, QStringLiteral("はい"));
                QCOMPARE(shown.no, QStringLiteral("いいえ"));
            }
        }
        // A program that goes on goes on unchanged: the grab is still running.
        if (grabbing && !ends)
            QVERIFY(h.isGrabbing());
        QVERIFY(h.window->isVisible());
    }

    // Starts the program in a child, lets it close once ready() holds, and waits for its end.
    ChildEnd runChildProcess(const QByteArray& mode, const std::function<bool()>& ready) {
        server->clearRequests();
        const QString goFile = home.filePath(QStringLiteral("go"));
        QFile::remove(goFile);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildProxy), server->baseUrl());
        env.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(mode));
        env.insert(QString::fromLatin1(kGoFile), goFile);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        ChildEnd end;
        if (!child.waitForStarted())
            return end;
        end.ready =
            QTest::qWaitFor([&] { return ready() || child.state() == QProcess::NotRunning; }, 30000) &&
            ready();
        QFile go(goFile);
        if (go.open(QIODevice::WriteOnly))
            go.close();
        end.ended = child.waitForFinished(60000);
        const qint64 endedAt = steadyMs();
        if (!end.ended) {
            child.kill();
            child.waitForFinished();
        }
        end.status = child.exitStatus();
        end.code = child.exitCode();
        end.out = child.readAllStandardOutput();
        end.err = child.readAllStandardError();
        const int at = end.out.indexOf(kClosingMarker);
        if (at >= 0) {
            const QByteArray line = end.out.mid(at + int(sizeof kClosingMarker) - 1).split('\n').value(0);
            end.tookMs = endedAt - line.split(' ').value(0).toLongLong();
            end.state = line.mid(line.indexOf(' ') + 1);
        }
        return end;
    }
    // Ended at once (the requests' own limits are 10 s or more without bytes), with code 0, flushed
    // output and nothing run after the exit.
    static void verifyEndedAtOnce(const ChildEnd& end) {
        const QByteArray both = end.out + end.err;
        QVERIFY2(end.ended, both.constData());
        QCOMPARE(end.status, QProcess::NormalExit);
        QCOMPARE(end.code, 0);
        for (const char* bad : {"Sanitizer", "runtime error"})
            QVERIFY2(!end.err.contains(bad), end.err.constData());
        QVERIFY2(!end.out.contains("still running"), end.out.constData());
        QVERIFY2(end.tookMs >= 0, both.constData());
        QVERIFY2(end.tookMs < 5000,
                 qPrintable(QStringLiteral("the child took %1 ms to end").arg(end.tookMs)));
    }

    // The real exit, in a child: at once, with code 0 and flushed output, while the search waits on a
    // server that never answers.
    void exitEndsTheProcessAtOnce() {
        const ChildEnd end = runChildProcess("button", [this] { return searchHeld(); });
        QVERIFY2(end.ready, end.err.constData());
        verifyEndedAtOnce(end);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(end.state, QByteArray("search=1 grab=0"));
        qInfo("the child ended %lld ms after the click", end.tookMs);
    }

    // A close request of the window system ends the whole program, whatever other windows are open:
    // at once when nothing needs asking, after the warning's Yes during a grab.
    void closeRequestEndsTheProgram_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("every other window open") << QByteArray("request");
        QTest::newRow("grab running, every other window open, yes") << QByteArray("request, grab");
    }
    void closeRequestEndsTheProgram() {
        QFETCH(QByteArray, mode);
        const bool grab = mode.contains("grab");
        const ChildEnd end = runChildProcess(mode, [this, grab] {
            if (!grab)
                return true;
            for (const ServedRequest& r : server->requests())
                if (r.path == "/testapi888.php")
                    return true;
            return false;
        });
        QVERIFY2(end.ready, end.err.constData());
        verifyEndedAtOnce(end);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(end.state, grab ? QByteArray("search=0 grab=1") : QByteArray("search=0 grab=0"));
        QCOMPARE(end.out.contains("asked: 警告"), grab);
    }

    void maximiseAndRestore() {
        open();
        QCOMPARE(h.window->size(), QSize(992, 834));
        // The offscreen screen is smaller than the window's minimum, which would clamp a maximised
        // size taken from the screen.
        h.window->setMinimumSize(400, 300);
        TestSupport::maximiseRestoreTwice(h, h.window->screen()->availableGeometry().size());
    }

    void dragging_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("drags");
        QTest::newRow("shadow margin") << 2 << int(Qt::LeftButton) << true;
        QTest::newRow("top bar, last row of the strip") << 55 << int(Qt::LeftButton) << true;
        QTest::newRow("just below the strip") << 56 << int(Qt::LeftButton) << false;
        QTest::newRow("right button in the strip") << 20 << int(Qt::RightButton) << false;
    }
    void dragging() {
        QFETCH(int, y);
        QFETCH(int, button);
        QFETCH(bool, drags);
        open();
        MainForm* w = h.window.get();
        w->move(100, 100);
        QTRY_COMPARE(w->pos(), QPoint(100, 100));
        const auto b = Qt::MouseButton(button);
        // Between the back button and the search group: the top bar's plain area.
        const QPoint press(150, y);
        const QWidget* under = w->childAt(press);
        QVERIFY(!under || under == h.widgetTop());
        mouse(QEvent::MouseButtonPress, press, b, b);
        // The grabbed point stays under the cursor.
        mouse(QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton, b);
        if (drags)
            QTRY_COMPARE(w->pos(), QPoint(140, 125));
        QCoreApplication::processEvents();
        QCOMPARE(w->pos(), drags ? QPoint(140, 125) : QPoint(100, 100));
        const QPoint before = w->pos();
        // A left release ends the drag even where the window could not follow the cursor.
        mouse(QEvent::MouseButtonRelease, press + QPoint(0, 200), b, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, QPoint(300, 300), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, QPoint(330, 330), Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(w->pos(), before);
        mouse(QEvent::MouseButtonRelease, QPoint(330, 330), Qt::LeftButton, Qt::NoButton);
    }

    void shadow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("missing"); // index of a tile file taken away, or -1
        QTest::newRow("start size") << QSize(992, 834) << -1;
        QTest::newRow("larger") << QSize(1300, 1000) << -1;
        QTest::newRow("right edge missing") << QSize(992, 834) << 5;
        QTest::newRow("top-left corner missing") << QSize(1100, 900) << 0;
    }
    void shadow() {
        QFETCH(QSize, size);
        QFETCH(int, missing);
        if (missing >= 0)
            QVERIFY(QFile::remove(tilePath(kTiles[missing])));
        open();
        h.window->resize(size);
        QTRY_COMPARE(h.window->size(), size);
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        h.window->render(&img);

        for (int i = 0; i < 8; ++i) {
            const QRect r = targetOf(i, size.width(), size.height());
            const QRgb want = i == missing ? QRgb(0) : kTiles[i].colour;
            for (const QPoint& p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.center()})
                QVERIFY2(img.pixel(p) == want, qPrintable(QStringLiteral("%1 at %2,%3: %4")
                                                              .arg(QLatin1String(kTiles[i].name))
                                                              .arg(p.x())
                                                              .arg(p.y())
                                                              .arg(img.pixel(p), 8, 16)));
        }
        // The children fill the body and leave the shadow band free.
        QCOMPARE(h.window->childAt(8, 8), h.widgetTop());
        QVERIFY(!h.window->childAt(7, 7));
    }

    // The logo is the icon of every window and dialog, the main window's too.
    void everyWindowHasTheLogo() {
        open();
        MainForm* w = h.window.get();
        for (QPushButton* b : {h.btnSetting(), h.btnBatchDownload(), h.btnAbout(), h.btnUpdataLogs()})
            QTest::mouseClick(b, Qt::LeftButton);
        w->_updateVersion();
        InitDialog first;
        const QList<QWidget*> windows = {w,
                                         w->settingForm.get(),
                                         w->batchDownloadForm.data(),
                                         w->aboutForm.get(),
                                         w->logsForm.get(),
                                         w->updateForm.get(),
                                         &first};
        for (QWidget* window : windows) {
            QVERIFY(window);
            QVERIFY2(window->windowIcon().pixmap(32).toImage().pixel(16, 16) == QRgb(0xff123456),
                     qPrintable(window->objectName()));
        }
    }

    void windowButtons() {
        open();
        UrlRecorder browser;
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
        QTest::mouseClick(h.btnOpenSource(), Qt::LeftButton);
        QTest::mouseClick(h.btnHowToUse(), Qt::LeftButton);
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(browser.urls, (QList<QUrl>{QUrl(R::string::OPEN_SOURCE()), QUrl(R::string::TUTORIAL())}));

        QTest::mouseClick(h.btnMinSize(), Qt::LeftButton);
        QTRY_VERIFY(h.window->isMinimized());
        QCOMPARE(exits, 0);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildProxy))
        return runChild(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_WindowFrame tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_windowframe.moc"
