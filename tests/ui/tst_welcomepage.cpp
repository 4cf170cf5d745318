#include "WindowHarness.h"

#include "base/Configuration.h"
#include "HostileInput.h"
#include "TestServer.h"
#include "jobs/Worker.h"
#include "welcome/WelcomeWidget.h"
#include "welcome/ContinueCard.h"
#include "welcome/GreetingSound.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QtEndian>
#include <QtTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// The picture's worker runs at a low priority: on a busy machine it may wait well beyond QTRY's 5 s.
constexpr int kPictureWaitMs = 60000;

// A PNG of the given size in one colour.
QByteArray png(const QSize& size, QColor colour = Qt::white) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A tenth of a second of silence as a WAV file; the player finds the format from the content, so it
// stands in for the greeting under the greeting's name.
QByteArray silence() {
    const quint32 rate = 8000;
    const QByteArray samples(rate / 10 * 2, '\0');
    QByteArray wav("RIFF");
    auto le32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto le16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    le32(36 + samples.size());
    wav += "WAVEfmt ";
    le32(16);
    le16(1); // PCM
    le16(1); // mono
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    wav += "data";
    le32(samples.size());
    return wav + samples;
}

QList<QPoint> boxPositions(const WelcomeWidget& page) {
    const Ui_welcomeWidget& ui = page.welcomeWidget;
    return {ui.widgetDateTime->pos(), ui.widgetVersion->pos(), ui.widget->pos()};
}

int grey(const QImage& image, const QPoint& at) {
    return qGray(image.pixel(at));
}

} // namespace

class tst_WelcomePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        folder = std::make_unique<TestSupport::WorkingFolder>();
        config = Configuration::getInstance();
    }
    void init() {
        config->play_anim = false;
        config->play_sound = true;
        config->first_open = false;
        config->anim_duration = 50;
        config->user_name = QStringLiteral("甲");
        // Pictures and sounds are written by the tests that want them.
        QDir(QStringLiteral("resource")).removeRecursively();
    }
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kPictureWaitMs); }

    void layout_data();
    void layout();
    void labelLook();
    void clockAndGreeting();
    void clockRuns();
    void slideIn_data();
    void slideIn();
    void sound_data();
    void sound();
    void background_data();
    void background();
    void largePictureArrivesFromTheWorker();
    void largerPageKeepsTheBoxes();
    void mainWindowHoldsThePage();
    void continueCardsFillTheirRow_data();
    void continueCardsFillTheirRow();

private:
    void writeFile(const QString& relative, const QByteArray& content) {
        folder->writeFile(relative, content);
    }

    std::unique_ptr<TestSupport::WorkingFolder> folder;
    Configuration* config = nullptr;
};

void tst_WelcomePage::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    const QSize none(0, 0);
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QTest::newRow("date and clock") << QStringLiteral("widgetDateTime") << QRect(650, 20, 315, 100)
                                    << QSize(315, 100) << QSize(315, 100);
    QTest::newRow("version") << QStringLiteral("widgetVersion") << QRect(20, 20, 511, 53) << none
                             << unlimited;
    QTest::newRow("version label") << QStringLiteral("lblVersion") << QRect(10, 7, 501, 41) << none
                                   << unlimited;
    QTest::newRow("greeting") << QStringLiteral("widget") << QRect(20, 390, 420, 141) << QSize(315, 100)
                              << QSize(1010, 1010);
}

void tst_WelcomePage::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    WelcomeWidget page;
    QCOMPARE(page.objectName(), QStringLiteral("welcomeWidget"));
    QCOMPARE(page.size(), QSize(976, 549));
    // Fixed places: the page has no layout that could move the boxes.
    QVERIFY(!page.layout());
    auto* w = page.findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(w->maximumSize(), maximum);

    const Ui_welcomeWidget& ui = page.welcomeWidget;
    auto* dateTime = qobject_cast<QVBoxLayout*>(ui.widgetDateTime->layout());
    QVERIFY(dateTime);
    QCOMPARE(dateTime->contentsMargins(), QMargins());
    QCOMPARE(dateTime->spacing(), 0);
    QCOMPARE(dateTime->indexOf(ui.lblDate), 0);
    QCOMPARE(dateTime->indexOf(ui.lblTime), 1);
    QVERIFY(!ui.widgetVersion->layout());
    QCOMPARE(ui.lblVersion->parentWidget(), ui.widgetVersion);
    auto* greeting = qobject_cast<QGridLayout*>(ui.widget->layout());
    QVERIFY(greeting);
    QCOMPARE(greeting->contentsMargins(), QMargins(10, 10, 10, 10));
    int row = -1, column = -1, rs = 0, cs = 0;
    greeting->getItemPosition(greeting->indexOf(ui.lblHello), &row, &column, &rs, &cs);
    QCOMPARE(QPoint(column, row), QPoint(0, 0));
    greeting->getItemPosition(greeting->indexOf(ui.lblHelloWord), &row, &column, &rs, &cs);
    QCOMPARE(QPoint(column, row), QPoint(0, 1));
}

// What the style sheets make of the labels and boxes, read from the widgets and from the drawn page.
void tst_WelcomePage::labelLook() {
    writeFile(WelcomeWidget::kBackgroundPath, png(QSize(976, 549)));
    WelcomeWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY_WITH_TIMEOUT(page.canDraw, kPictureWaitMs);
    const Ui_welcomeWidget& ui = page.welcomeWidget;
    const QList<std::tuple<QLabel*, int, QString, Qt::Alignment>> labels = {
        {ui.lblDate, 25, QStringLiteral("微软雅黑"), Qt::AlignCenter},
        {ui.lblTime, 25, QStringLiteral("黑体"), Qt::AlignCenter},
        {ui.lblVersion, 25, QStringLiteral("微软雅黑"), Qt::AlignLeft | Qt::AlignVCenter},
        {ui.lblHello, 23, QStringLiteral("微软雅黑"), Qt::AlignLeft | Qt::AlignVCenter},
        {ui.lblHelloWord, 23, QStringLiteral("微软雅黑"), Qt::AlignLeft | Qt::AlignVCenter},
    };
    const QImage shot = page.grab().toImage();
    for (const auto& [label, points, family, alignment] : labels) {
        QCOMPARE(label->font().pointSize(), points);
        QCOMPARE(label->font().family(), family);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(236, 236, 236));
        QCOMPARE(label->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask), alignment);
        // Transparent: a corner of the label shows its box, 84/255 black over the white picture.
        const QPoint corner = label->mapTo(&page, label->rect().topRight() + QPoint(-1, 1));
        QVERIFY2(qAbs(grey(shot, corner) - 171) <= 3, qPrintable(label->objectName()));
    }
    // Each box darkens the picture the same way; outside them the picture shows as it is.
    for (QWidget* box : {ui.widgetDateTime, ui.widgetVersion, ui.widget})
        QVERIFY(qAbs(grey(shot, box->geometry().topLeft() + QPoint(1, 1)) - 171) <= 3);
    QCOMPARE(grey(shot, QPoint(600, 250)), 255);
}

// The clock line follows every tick; the greeting stays as the last refresh set it.
void tst_WelcomePage::clockAndGreeting() {
    WelcomeWidget page;
    const Ui_welcomeWidget& ui = page.welcomeWidget;
    QCOMPARE(ui.lblVersion->text(), QStringLiteral("Lumora Pro V1.2.0 正式版"));
    const QDate day(2024, 3, 9);
    page._timerUpDate(QDateTime(day, QTime(22, 59, 59)));
    page.refreshHello();
    QCOMPARE(ui.lblDate->text(), QStringLiteral("2024年03月09日"));
    QCOMPARE(ui.lblTime->text(), QStringLiteral("深夜 22:59:59"));
    QCOMPARE(ui.lblHello->text(), QStringLiteral("夜深了 甲"));
    QCOMPARE(ui.lblHelloWord->text(), QStringLiteral("早点休息吧！\n不要依依不舍了！"));

    page._timerUpDate(QDateTime(day, QTime(23, 0, 0)));
    QCOMPARE(ui.lblTime->text(), QStringLiteral("午夜 23:00:00"));
    QCOMPARE(ui.lblHello->text(), QStringLiteral("夜深了 甲"));
    QCOMPARE(ui.lblHelloWord->text(), QStringLiteral("早点休息吧！\n不要依依不舍了！"));

    // A new name shows with the greeting of the current hour.
    config->user_name = QStringLiteral("小明");
    page.refreshHello();
    QCOMPARE(ui.lblHello->text(), QStringLiteral("还没睡呢 小明"));
    QCOMPARE(ui.lblHelloWord->text(), QStringLiteral("你是否在思考问题呢，\n不妨跟我一起来放松一下！"));

    // Single digits are padded; the date turns over at midnight.
    page._timerUpDate(QDateTime(QDate(2025, 1, 2), QTime(0, 0, 7)));
    QCOMPARE(ui.lblDate->text(), QStringLiteral("2025年01月02日"));
    QCOMPARE(ui.lblTime->text(), QStringLiteral("午夜 00:00:07"));
}

void tst_WelcomePage::clockRuns() {
    const QRegularExpression clockLine(QStringLiteral("^\\S+ \\d\\d:\\d\\d:\\d\\d$"));
    WelcomeWidget page;
    const Ui_welcomeWidget& ui = page.welcomeWidget;
    // Filled before the page is first shown.
    const QString first = ui.lblTime->text();
    QVERIFY2(clockLine.match(first).hasMatch(), qPrintable(first));
    QVERIFY(ui.lblDate->text().endsWith(QStringLiteral("日")));
    QVERIFY(ui.lblHello->text().endsWith(QStringLiteral(" 甲")));
    QVERIFY(!ui.lblHelloWord->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ui.lblTime->text() != first, 5000);
    QVERIFY(clockLine.match(ui.lblTime->text()).hasMatch());
}

void tst_WelcomePage::slideIn_data() {
    QTest::addColumn<bool>("playAnim");
    QTest::addColumn<QList<QPoint>>("start");
    QTest::addColumn<QList<QPoint>>("end");
    const QList<QPoint> still = {{650, 20}, {20, 20}, {20, 390}};
    QTest::newRow("off: the boxes stay") << false << still << still;
    // The greeting box comes to rest 30 pixels above its place in the layout.
    QTest::newRow("on: in from outside") << true << QList<QPoint>{{976, 20}, {-531, 20}, {-440, 360}}
                                         << QList<QPoint>{{650, 20}, {20, 20}, {20, 360}};
}

// Box order: date and clock, version, greeting.
void tst_WelcomePage::slideIn() {
    QFETCH(bool, playAnim);
    QFETCH(QList<QPoint>, start);
    QFETCH(QList<QPoint>, end);
    config->play_anim = playAnim;
    WelcomeWidget page;
    QCOMPARE(boxPositions(page), start);
    page.show();
    QTRY_COMPARE(boxPositions(page), end);
    for (QPropertyAnimation* anim : {page.animDateTime, page.animVersion, page.animWidget}) {
        QTRY_COMPARE(anim->state(), QAbstractAnimation::Stopped);
        if (playAnim) {
            QCOMPARE(anim->duration(), 50);
            QCOMPARE(anim->easingCurve().type(), QEasingCurve::Linear);
        }
    }
    if (!playAnim) {
        // Nothing is scheduled to move them later.
        QTest::qWait(800);
        QCOMPARE(boxPositions(page), end);
    }
    QVERIFY(!page.sound);
}

void tst_WelcomePage::sound_data() {
    QTest::addColumn<bool>("firstOpen");
    QTest::addColumn<bool>("playSound");
    QTest::addColumn<bool>("file");
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("plays");
    QTest::newRow("plays after the slide-in") << false << true << true << 50 << true;
    QTest::newRow("first start: silent") << true << true << true << 50 << false;
    QTest::newRow("sound off: silent") << false << false << true << 50 << false;
    QTest::newRow("no sound file: nothing") << false << true << false << 50 << false;
    // An animation of no length ends the moment it starts; the greeting must not miss that.
    QTest::newRow("slide-in of no length") << false << true << true << 0 << true;
}

void tst_WelcomePage::sound() {
    QFETCH(bool, firstOpen);
    QFETCH(bool, playSound);
    QFETCH(bool, file);
    QFETCH(int, duration);
    QFETCH(bool, plays);
    config->play_anim = true;
    config->first_open = firstOpen;
    config->play_sound = playSound;
    config->anim_duration = duration;
    if (file)
        writeFile(WelcomeWidget::kSoundPath, silence());
    WelcomeWidget page;
    page.show();
    QTRY_COMPARE(page.welcomeWidget.widgetVersion->pos(), QPoint(20, 20));
    QTRY_COMPARE(page.animVersion->state(), QAbstractAnimation::Stopped);
    QCOMPARE(bool(page.sound), plays);
    if (!plays)
        return;
    QCOMPARE(page.sound->parent(), &page);
    QCOMPARE(page.sound->volume(), 50);
    QCOMPARE(page.sound->source(),
             QUrl::fromLocalFile(QDir(folder->path()).filePath(WelcomeWidget::kSoundPath)));
    // No sound device here: the greeting still ends (or is given up on) and the program lives on.
    QTRY_VERIFY(page.sound->over());
}

void tst_WelcomePage::background_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shown");
    const QString file = QStringLiteral("file");
    QTest::newRow("a picture") << file << png(QSize(976, 549), Qt::white) << true;
    QTest::newRow("missing") << QStringLiteral("missing") << QByteArray() << false;
    QTest::newRow("no picture") << file << QByteArray("<html>not found</html>") << false;
    // Every row present: decoding it would take hundreds of megabytes.
    QTest::newRow("12000 x 12000") << file << TestSupport::pngDeclaring(12000) << false;
    QTest::newRow("a folder in its place") << QStringLiteral("folder") << QByteArray() << false;
#ifdef Q_OS_UNIX
    // Nobody ever writes into it: reading it would hold the worker for good.
    QTest::newRow("a pipe in its place") << QStringLiteral("pipe") << QByteArray() << false;
#endif
}

void tst_WelcomePage::background() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    const QString path = QDir(folder->path()).filePath(WelcomeWidget::kBackgroundPath);
    if (kind == QLatin1String("file")) {
        writeFile(WelcomeWidget::kBackgroundPath, content);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("pipe")) {
#ifdef Q_OS_UNIX
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    }
    const qint64 sizeBefore = TestSupport::vmKiB("VmSize");
    WelcomeWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The load has ended either way.
    QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kPictureWaitMs);
    QCoreApplication::processEvents();
    const qint64 grownKiB = TestSupport::vmKiB("VmPeak") - sizeBefore;
    QVERIFY2(sizeBefore > 0 && grownKiB < 256 * 1024, qPrintable(QString::number(grownKiB)));
    QCOMPARE(page.canDraw, shown);
    QCOMPARE(page.imgData.isNull(), !shown);
    // Without a picture the page draws nothing of its own: its background stays the window colour.
    const QImage shot = page.grab().toImage();
    const QColor expected = shown ? QColor(Qt::white) : page.palette().color(QPalette::Window);
    QCOMPARE(QColor(shot.pixel(600, 250)), expected);
}

// A picture far larger than any screen is decoded, and shrunk, away from the window.
void tst_WelcomePage::largePictureArrivesFromTheWorker() {
    writeFile(WelcomeWidget::kBackgroundPath, png(QSize(9600, 1600)));
    QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kPictureWaitMs);
    WelcomeWidget page;
    // The constructor has returned while the picture is still on its way, on the page's one worker.
    QCOMPARE(Worker::count(), 1);
    QVERIFY(!page.canDraw);
    QTRY_VERIFY_WITH_TIMEOUT(page.canDraw, kPictureWaitMs);
    QSize bound = page.size();
    for (const QScreen* screen : QGuiApplication::screens())
        bound = bound.expandedTo(screen->size() * screen->devicePixelRatio());
    // Kept no larger than the screen can show, in its own proportions.
    QCOMPARE(page.imgData.width(), bound.width());
    QCOMPARE(page.imgData.height(), bound.width() / 6);
}

void tst_WelcomePage::largerPageKeepsTheBoxes() {
    writeFile(WelcomeWidget::kBackgroundPath, png(QSize(976, 549)));
    WelcomeWidget page;
    page.resize(1600, 900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY_WITH_TIMEOUT(page.canDraw, kPictureWaitMs);
    QCOMPARE(boxPositions(page), (QList<QPoint>{{650, 20}, {20, 20}, {20, 390}}));
    QCOMPARE(page.welcomeWidget.widget->size(), QSize(420, 141));
    // The picture is stretched over the whole page, to its far corner.
    const QImage shot = page.grab().toImage();
    QCOMPARE(shot.size(), QSize(1600, 900));
    QCOMPARE(QColor(shot.pixel(1598, 898)), QColor(Qt::white));
}

// The main window carries the page on its first page and refreshes it when the settings change.
void tst_WelcomePage::mainWindowHoldsThePage() {
    config->play_anim = true;
    config->anim_duration = 50;
    TestSupport::WindowHarness h;
    h.open(NetContext::standard(Endpoints::defaults()));
    QVERIFY(h.welcomeWidget());
    QCOMPARE(h.welcomeWidget()->parentWidget(), h.pageWelcome());
    QCOMPARE(h.gridWelcome()->contentsMargins(), QMargins());
    QCOMPARE(h.gridWelcome()->spacing(), 0);
    int row = -1, column = -1, rs = 0, cs = 0;
    h.gridWelcome()->getItemPosition(h.gridWelcome()->indexOf(h.welcomeWidget()), &row, &column, &rs, &cs);
    QCOMPARE(QPoint(column, row), QPoint(0, 0));
    QCOMPARE(h.stackedWidget()->currentWidget(), h.pageWelcome());
    QTRY_COMPARE(h.welcomeWidget()->size(), h.pageWelcome()->size());
    QTRY_COMPARE(h.welcomeWidget()->welcomeWidget.widgetVersion->pos(), QPoint(20, 20));

    // One page for the life of the window, whatever the source.
    h.comboSelectInterface()->setCurrentIndex(1);
    h.comboSelectInterface()->setCurrentIndex(0);
    QCOMPARE(h.pageWelcome()->findChildren<WelcomeWidget*>().size(), 1);

    config->user_name = QStringLiteral("小明");
    config->announce();
    QVERIFY(h.welcomeWidget()->welcomeWidget.lblHello->text().endsWith(QStringLiteral(" 小明")));
    h.close();
}

void tst_WelcomePage::continueCardsFillTheirRow_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("shown");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("as many as fit") << 3 << 3;
    QTest::newRow("more than fit") << WelcomeWidget::kContinueCards << 3;
}

// "继续观看" is one row of cards with no empty panel around them: as tall as its cards, as wide as
// its cards (or its heading), in the bottom right corner of its area.
void tst_WelcomePage::continueCardsFillTheirRow() {
    QFETCH(int, entries);
    QFETCH(int, shown);
    TestSupport::WindowHarness h;
    h.open(NetContext::standard(Endpoints::defaults()));
    WelcomeWidget* welcome = h.welcomeWidget();
    QVector<ContinueEntry> list;
    for (int i = 0; i < entries; ++i) {
        ContinueEntry e;
        e.series.item.title = QStringLiteral("番剧%1").arg(i + 1);
        e.episode = QStringLiteral("第01集");
        list << e;
    }
    welcome->showContinue(list);
    QWidget* panel = welcome->findChild<QWidget*>(QStringLiteral("continuePanel"));
    QVERIFY(panel);
    QTRY_VERIFY(panel->isVisible());
    const QVector<ContinueCard*> cards = welcome->continueCards();
    QCOMPARE(cards.size(), shown);
    const QRect area = WelcomeWidget::kContinueArea;
    QCOMPARE(panel->geometry().bottomRight(), area.bottomRight());
    QVERIFY(area.contains(panel->geometry()));
    const QMargins m = panel->layout()->contentsMargins();
    QTRY_COMPARE(cards.first()->x(), m.left());
    for (ContinueCard* card : cards) {
        QCOMPARE(card->y(), cards.first()->y());
        QCOMPARE(card->geometry().bottom(), panel->height() - m.bottom() - 1);
    }
    // The row reaches the right edge unless the heading alone is wider.
    const int rowEnds = cards.last()->geometry().right() + 1 + m.right();
    QVERIFY2(rowEnds == panel->width() || panel->width() - rowEnds < ContinueCard::kWidth / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(rowEnds).arg(panel->width())));
    h.close();
}

LUMORA_GUI_TEST_MAIN(tst_WelcomePage)
#include "tst_welcomepage.moc"
