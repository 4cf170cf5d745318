/*
 * Checks the search result card: its fixed layout and styles, the texts it builds from a
 * SearchItem, the cover it fetches, and the signal it emits on mouse release. The cards are built
 * from items whose cover address points at a loopback server, which serves one generated picture
 * and is started once for all tests. Covers load in the background, so a card from one test can
 * still be fetching when the next begins; the cover test waits for that before it counts requests.
 */
#include "WindowHarness.h"
#include "CoverPainter.h"
#include "common/ImageLoader.h"
#include "LoopbackServer.h"
#include "base/Signals.h"
#include "TestServer.h"
#include "search/ItemWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

class tst_ItemWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void layout();
    void fill_data();
    void fill();
    void coverLoadsIntoTheCard();
    void releaseEmitsOncePerRelease_data();
    void releaseEmitsOncePerRelease();

private:
    SearchItem hit(const QString& title, const QString& latest) const;

    // Created in initTestCase and kept until the test object goes, so the server is still there
    // for covers that load late.
    std::unique_ptr<TestSupport::WorkingFolder> m_folder;
    std::unique_ptr<LoopbackServer> m_server;
    // The exact bytes the server sends, kept so that the picture shown in a card can be compared
    // with them.
    QByteArray m_png;
};

void tst_ItemWidget::initTestCase() {
    m_folder = std::make_unique<TestSupport::WorkingFolder>();
    // Keeps a proxy set in the environment from catching requests to the local server.
    qputenv("no_proxy", "127.0.0.1");
    m_png = CoverPainter::png(3);
    // The handler holds its own copy of the picture and does not reach into this object. Any path
    // but /cover.png gets a not-found reply.
    m_server = std::make_unique<LoopbackServer>([png = m_png](const ServedRequest& req) {
        return req.path == "/cover.png" ? ServedReply::text(png, "image/png") : ServedReply::notFound();
    });
    QVERIFY(m_server->listen());
}

// Needs the running server, because the cover address is built from its base address. The show
// address stays relative and is only compared, never fetched, in these tests.
SearchItem tst_ItemWidget::hit(const QString& title, const QString& latest) const {
    SearchItem item;
    item.url = QStringLiteral("/show/1.html");
    item.cover = m_server->baseUrl() + QStringLiteral("/cover.png");
    item.title = title;
    item.latest = latest;
    return item;
}

void tst_ItemWidget::layout() {
    ItemWidget card(hit(QStringLiteral("某番"), QString()));
    QCOMPARE(card.objectName(), QStringLiteral("item"));
    QCOMPARE(card.minimumSize(), QSize(190, 290));
    QCOMPARE(card.maximumSize(), QSize(190, 290));
    QCOMPARE(card.styleSheet(), QStringLiteral("border: 1px solid #000000"));
    QCOMPARE(card.cursor().shape(), Qt::PointingHandCursor);
    // The object that carries the signal is a child of the card, so it is deleted together with
    // it.
    QCOMPARE(card.itemWidgetMouseRelease->parent(), &card);

    const _ItemWidget& ui = card.item;
    // Returns column first and row second, as x and y: QPoint(0, 3) is the first column of the
    // fourth row.
    auto placeOf = [](QGridLayout* grid, QWidget* w) {
        int row = -1, column = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rs, &cs);
        return QPoint(column, row);
    };
    QCOMPARE(card.layout(), ui.gridLayout);
    QCOMPARE(placeOf(ui.gridLayout, ui.widget), QPoint(0, 1));
    QCOMPARE(ui.widget->layout(), ui.gridLayout_2);
    QCOMPARE(placeOf(ui.gridLayout_2, ui.lblCover), QPoint(0, 0));
    QCOMPARE(placeOf(ui.gridLayout_2, ui.lblLatest), QPoint(0, 1));
    QCOMPARE(placeOf(ui.gridLayout_2, ui.lblTitle), QPoint(0, 3));
    for (QGridLayout* grid : {ui.gridLayout, ui.gridLayout_2}) {
        QCOMPARE(grid->spacing(), 0);
        QCOMPARE(grid->contentsMargins(), QMargins());
    }
    QCOMPARE(ui.widget->minimumSize(), QSize(190, 290));
    QCOMPARE(ui.widget->maximumSize(), QSize(190, 290));
    QVERIFY(ui.widget->toolTip().isEmpty());

    struct Expect {
        QLabel* label;
        QSize size;
        QString style;
    };
    const QString font = QStringLiteral("font: 11pt \"微软雅黑\"");
    // The fixed heights add up to 316 (260 + 28 + 28) in a widget 290 high, so the labels have to
    // overlap. That is why the stacking order is checked at the end.
    const Expect labels[] = {
        {ui.lblCover,
         {190, 260},
         QStringLiteral("border: 0px; background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, "
                        "stop:0 rgba(0, 0, 0, 255), stop:1 rgba(255, 255, 255, 255))")},
        {ui.lblLatest,
         {190, 28},
         QStringLiteral("border: 0px; color: rgb(255, 255, 255); ") + font +
             QStringLiteral("; padding-right: 3px; background-color: rgba(0, 0, 0, 128)")},
        {ui.lblTitle, {190, 28}, font + QStringLiteral("; padding-left: 5px; border: 0px; color: #ffffff")},
    };
    for (const Expect& e : labels) {
        QCOMPARE(e.label->minimumSize(), e.size);
        QCOMPARE(e.label->maximumSize(), e.size);
        QCOMPARE(e.label->styleSheet(), e.style);
    }
    QCOMPARE(ui.lblLatest->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    QVERIFY(ui.lblCover->text().isEmpty());

    // Creation order decides stacking: the strip is drawn over the cover and the title.
    const QObjectList children = ui.widget->children();
    // Qt lists children in the order they were added and draws later siblings on top. The cast
    // leaves out the layout, which is a child too.
    QList<QLabel*> order;
    for (QObject* child : children)
        if (auto* label = qobject_cast<QLabel*>(child))
            order << label;
    QCOMPARE(order, (QList<QLabel*>{ui.lblCover, ui.lblTitle, ui.lblLatest}));
}

// The strip is the prefix 最新至： followed by the text exactly as delivered, so " 第3集 " keeps both
// blanks. Text made of blanks alone counts as empty and gives no strip text, not even the prefix.
void tst_ItemWidget::fill_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("strip");
    QTest::newRow("episode number") << QStringLiteral("海边的番") << QStringLiteral("12")
                                    << QStringLiteral("最新至：12");
    QTest::newRow("kept as delivered")
        << QStringLiteral("番") << QStringLiteral(" 第3集 ") << QStringLiteral("最新至： 第3集 ");
    QTest::newRow("only spaces") << QStringLiteral("番") << QStringLiteral("   ") << QString();
    QTest::newRow("empty") << QStringLiteral("番") << QString() << QString();
    QTest::newRow("long title") << QStringLiteral("一个非常非常非常非常非常非常非常长的番剧名字")
                                << QStringLiteral("1") << QStringLiteral("最新至：1");
}

void tst_ItemWidget::fill() {
    QFETCH(QString, title);
    QFETCH(QString, latest);
    QFETCH(QString, strip);
    const SearchItem params = hit(title, latest);
    ItemWidget card(params);
    QCOMPARE(card.item.lblTitle->text(), title);
    // The label is only 190 wide, so the tool tip is where a long title can be read in full.
    QCOMPARE(card.item.lblTitle->toolTip(), title);
    QCOMPARE(card.item.lblLatest->text(), strip);
    QCOMPARE(card.item.params.title, title);
    QCOMPARE(card.item.params.url, params.url);
    QCOMPARE(card.item.params.cover, params.cover);
}

void tst_ItemWidget::coverLoadsIntoTheCard() {
    // A cover request left over from an earlier card could arrive after the list is cleared and
    // upset the count of one below.
    QVERIFY(ImageLoader::instance()->waitForDone(20000)); // covers of the cards before
    m_server->clearRequests();
    ItemWidget card(hit(QStringLiteral("番"), QStringLiteral("3")));
    // Still empty right after construction: the picture arrives later, through the event loop that
    // QTRY_VERIFY keeps running.
    QVERIFY(card.item.lblCover->pixmap(Qt::ReturnByValue).isNull());
    QTRY_VERIFY(!card.item.lblCover->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(card.item.lblCover->hasScaledContents());
    // Both sides are converted to one pixel format, since images with the same picture but
    // different formats do not compare equal.
    QCOMPARE(card.item.lblCover->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32),
             QImage::fromData(m_png).convertToFormat(QImage::Format_RGB32));
    // Exactly one, so a card that fetched its cover twice would fail.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().value(0).path, QByteArray("/cover.png"));
}

// Buttons travel through the table as plain integers and are turned back in the test. A double
// click is made of two presses and two releases, hence two signals.
void tst_ItemWidget::releaseEmitsOncePerRelease_data() {
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("emitted");
    QTest::newRow("left click") << int(Qt::LeftButton) << false << 1;
    QTest::newRow("right click") << int(Qt::RightButton) << false << 1;
    QTest::newRow("middle click") << int(Qt::MiddleButton) << false << 1;
    QTest::newRow("double click") << int(Qt::LeftButton) << true << 2;
}

void tst_ItemWidget::releaseEmitsOncePerRelease() {
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(bool, doubleClick);
    QFETCH(int, emitted);
    ItemWidget card(hit(QStringLiteral("番"), QStringLiteral("1")));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // Connected before the click, because a spy records only what is emitted after it is created.
    QSignalSpy spy(card.itemWidgetMouseRelease, &ItemWidgetMouseRelease::signal);
    // Through the window, as a real pointer would go: the press lands on the cover label and the card
    // receives the release.
    const QPoint onCover(95, 120);
    // The window handle is there only because the card has been shown as a window of its own.
    if (doubleClick)
        QTest::mouseDClick(card.windowHandle(), button, {}, onCover);
    else
        QTest::mouseClick(card.windowHandle(), button, {}, onCover);
    QCOMPARE(spy.count(), emitted);
}

LUMORA_GUI_TEST_MAIN(tst_ItemWidget)
#include "tst_itemwidget.moc"
