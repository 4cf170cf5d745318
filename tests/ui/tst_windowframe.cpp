#include "AppMain.h"
#include "R.h"
#include "Site1Fixture.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"
#include "Widgets/SearchBarWidget.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <chrono>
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

// The child: the real program, closed through its button once its search waits on the server.
int runChild(int argc, char** argv) {
    const QString goFile = qEnvironmentVariable(kGoFile);
    TestSupport::WorkingFolder folder;
    folder.writeFile(QStringLiteral("resource/imgs/.keep"), QByteArray());
    folder.writeFile(QStringLiteral("user data/config.json"), kSettings);
    folder.writeFile(QStringLiteral("user data/endpoints.json"),
                     "{\"proxy\": \"" + qgetenv(kChildProxy) + "\"}");
    return runProgram(argc, argv, [goFile](MainForm& window) {
        _MainForm* c = window.mainForm;
        c->txtSearchword->setText(QStringLiteral("少女"));
        c->search();
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [goFile, c, poll] {
            if (!QFileInfo::exists(goFile))
                return;
            poll->stop();
            // Left in the buffer on purpose: the exit must flush it.
            std::printf("%s%lld search=%d\n", kClosingMarker, steadyMs(),
                        int(c->isRunning(_MainForm::Job::Search)));
            QTest::mouseClick(c->btnClose, Qt::LeftButton);
            std::printf("still running after the click\n");
        });
        poll->start(10);
    });
}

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
        QTest::addColumn<bool>("grabbing");
        QTest::addColumn<bool>("warning"); // showClosingWarning
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title"); // empty: no dialog
        QTest::addColumn<bool>("ends");
        const auto s = [](const char* text) { return QString::fromLatin1(text); };
        const QString grabTitle = QStringLiteral("警告");
        const QString askTitle = QStringLiteral("行きたいですか？");
        QTest::newRow("idle, no warning") << false << false << QString() << QString() << true;
        QTest::newRow("idle, warning, yes") << false << true << s("yes") << askTitle << true;
        QTest::newRow("idle, warning, no") << false << true << s("no") << askTitle << false;
        QTest::newRow("idle, warning, escape") << false << true << s("escape") << askTitle << false;
        QTest::newRow("idle, warning, enter at once") << false << true << s("enter") << askTitle << false;
        QTest::newRow("idle, warning, dialog closed") << false << true << s("close") << askTitle << false;
        QTest::newRow("grab, no warning, yes") << true << false << s("yes") << grabTitle << true;
        QTest::newRow("grab, no warning, no") << true << false << s("no") << grabTitle << false;
        QTest::newRow("grab, no warning, enter at once") << true << false << s("enter") << grabTitle << false;
        QTest::newRow("grab, warning, escape") << true << true << s("escape") << grabTitle << false;
    }
    void closeDecision() {
        QFETCH(bool, grabbing);
        QFETCH(bool, warning);
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(bool, ends);
        open();
        _MainForm* c = h.c;
        Configuration::getInstance()->showClosingWarning = warning;
        if (grabbing) {
            SearchItem item;
            item.url = Site1Fixture::seriesUrl(1);
            item.title = QStringLiteral("抓取");
            c->detail(item);
            QTRY_VERIFY(c->btnGetAllLinks->isEnabled());
            QTest::mouseClick(c->btnGetAllLinks, Qt::LeftButton);
            QVERIFY(c->isGrabbing());
        }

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
        QTest::mouseClick(c->btnClose, Qt::LeftButton);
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
            QVERIFY(c->isGrabbing());
        QVERIFY(h.window->isVisible());
    }

    // The real exit, in a child: at once, with code 0 and flushed output, while the search waits on a
    // server that never answers.
    void exitEndsTheProcessAtOnce() {
        server->clearRequests();
        const QString goFile = home.filePath(QStringLiteral("go"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildProxy), server->baseUrl());
        env.insert(QString::fromLatin1(kGoFile), goFile);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        const bool searching = QTest::qWaitFor(
            [this, &child] { return searchHeld() || child.state() == QProcess::NotRunning; }, 30000);
        QFile go(goFile);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        const bool ended = child.waitForFinished(90000);
        const qint64 endedAt = steadyMs();
        if (!ended)
            child.kill();
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(ended, err.constData());
        QVERIFY2(searching && searchHeld(), err.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        for (const char* bad : {"Sanitizer", "runtime error"})
            QVERIFY2(!err.contains(bad), err.constData());
        QVERIFY2(!out.contains("still running"), out.constData());
        const int at = out.indexOf(kClosingMarker);
        QVERIFY2(at >= 0, (out + err).constData());
        const QList<QByteArray> fields = out.mid(at + int(sizeof kClosingMarker) - 1).trimmed().split(' ');
        QCOMPARE(fields.value(1), QByteArray("search=1"));
        // The search's own limit is 10 s or more without bytes, so an exit that waits for it shows.
        const qint64 took = endedAt - fields.value(0).toLongLong();
        QVERIFY2(took < 5000, qPrintable(QStringLiteral("the child took %1 ms to end").arg(took)));
        qInfo("the child ended %lld ms after the click", took);
    }

    void maximiseAndRestore() {
        open();
        MainForm* w = h.window.get();
        QGridLayout* grid = h.c->gridMain;
        const QMargins shadow(8, 8, 8, 8);
        w->move(30, 40);
        QTRY_COMPARE(w->pos(), QPoint(30, 40));
        const QSize start = w->size();
        QCOMPARE(start, QSize(992, 834));
        // The offscreen screen is smaller than the window's minimum, which would clamp a maximised
        // size taken from the screen.
        w->setMinimumSize(400, 300);
        QCOMPARE(grid->contentsMargins(), shadow);

        // The first maximise goes to the window system; the size it settles on is kept.
        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QVERIFY(w->isMaxing);
        QCOMPARE(grid->contentsMargins(), QMargins());
        const QSize screen = w->screen()->availableGeometry().size();
        QTRY_COMPARE(w->size(), screen);
        QVERIFY(w->maxSize);
        QCOMPARE(*w->maxSize, screen);

        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QVERIFY(!w->isMaxing);
        QTRY_COMPARE(w->size(), start);
        QTRY_COMPARE(w->pos(), QPoint(30, 40));
        QCOMPARE(grid->contentsMargins(), shadow);

        // Later maximises place the window at the origin with the recorded size.
        w->move(50, 60);
        QTRY_COMPARE(w->pos(), QPoint(50, 60));
        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->pos(), QPoint(0, 0));
        QTRY_COMPARE(w->size(), screen);
        QCOMPARE(grid->contentsMargins(), QMargins());
        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->pos(), QPoint(50, 60));
        QTRY_COMPARE(w->size(), start);
        QCOMPARE(grid->contentsMargins(), shadow);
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
        QVERIFY(!under || under == h.c->widgetTop);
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
        QCOMPARE(h.window->childAt(8, 8), h.c->widgetTop);
        QVERIFY(!h.window->childAt(7, 7));
    }

    void windowButtons() {
        open();
        UrlRecorder browser;
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
        QTest::mouseClick(h.c->btnOpenSource, Qt::LeftButton);
        QTest::mouseClick(h.c->btnHowToUse, Qt::LeftButton);
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
            QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(browser.urls, (QList<QUrl>{QUrl(R::string::OPEN_SOURCE()), QUrl(R::string::TUTORIAL())}));

        QTest::mouseClick(h.c->btnMinSize, Qt::LeftButton);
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
