#include "WindowHarness.h"
#include "common/Styles.h"

#include "ui_mainForm.h"

#include <QDir>
#include <QScrollBar>
#include <QtTest>

#include <memory>

// The generated main-window layout on a plain widget: names and types, the parts that must keep
// their size, the state right after construction and the style sheets shared with code.
class TestMainFormLayout : public QObject {
    Q_OBJECT

    struct Form {
        QWidget window;
        Ui_mainForm ui;
        Form() { ui.setupUi(&window); }
    };

    static std::unique_ptr<Form> shownForm() {
        auto f = std::make_unique<Form>();
        f->window.show();
        if (!QTest::qWaitForWindowExposed(&f->window))
            return nullptr;
        return f;
    }

private slots:
    void namesAndTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        const QList<QPair<const char*, const char*>> rows = {
            {"gridMain", "QGridLayout"},
            {"widgetTop", "QWidget"},
            {"btnBack", "QPushButton"},
            {"widgetSearch", "QWidget"},
            {"widget_2", "QWidget"},
            {"gridSearchBar", "QGridLayout"},
            {"comboSelectInterface", "QComboBox"},
            {"btnSearch", "QPushButton"},
            {"widgetCrrlBtns", "QWidget"},
            {"btnMinSize", "QPushButton"},
            {"btnMaxSize", "QPushButton"},
            {"btnClose", "QPushButton"},
            {"stackedWidget", "QStackedWidget"},
            {"pageWelcome", "QWidget"},
            {"gridWelcome", "QGridLayout"},
            {"pageSearchResult", "QWidget"},
            {"scrollArea", "QScrollArea"},
            {"scroll", "QWidget"},
            {"grid", "QGridLayout"},
            {"pageDetail", "QWidget"},
            {"widgetTop_2", "QWidget"},
            {"lblCover", "QLabel"},
            {"widgetDesc", "QWidget"},
            {"lblTitle", "QLabel"},
            {"lblArea", "QLabel"},
            {"lblTime", "QLabel"},
            {"lblType", "QLabel"},
            {"lblStars", "QLabel"},
            {"widgetBottom", "QWidget"},
            {"scrollArea_2", "QScrollArea"},
            {"scrollBtns", "QWidget"},
            {"gridBtns", "QGridLayout"},
            {"pageNoResult", "QWidget"},
            {"label_2", "QLabel"},
            {"widgetTools", "QWidget"},
            {"gridLayout_3", "QGridLayout"},
            {"btnGetAllLinks", "QPushButton"},
            {"btnAbout", "QPushButton"},
            {"btnOpenSource", "QPushButton"},
            {"btnSetting", "QPushButton"},
            {"btnBatchDownload", "QPushButton"},
            {"btnHowToUse", "QPushButton"},
            {"btnUpdataLogs", "QPushButton"},
            {"btnHistory", "QPushButton"},
            {"btnFollow", "QPushButton"},
            {"btnFollowSeries", "QPushButton"},
            {"lblLastPlay", "QLabel"},
            {"lblLastPlayEpisodeName", "QLabel"},
            {"lblSpace01", "QLabel"},
            {"lblLastPlayEpisodeNum", "QLabel"},
            {"btnNext", "QPushButton"},
            {"widgetConsole", "QWidget"},
            {"console1", "QPlainTextEdit"},
            {"console2", "QPlainTextEdit"},
        };
        for (const auto& r : rows)
            QTest::newRow(r.first) << QString::fromLatin1(r.first) << QByteArray(r.second);
    }
    void namesAndTypes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        Form f;
        QCOMPARE(f.window.objectName(), QStringLiteral("mainForm"));
        const QList<QObject*> found = f.window.findChildren<QObject*>(name);
        QCOMPARE(found.size(), 1);
        // A widget of ours may stand in, as long as it is one of the layout's kind.
        QVERIFY2(found.first()->inherits(type.constData()), found.first()->metaObject()->className());
    }

    void pages() {
        Form f;
        const QStringList expected = {QStringLiteral("pageWelcome"), QStringLiteral("pageSearchResult"),
                                      QStringLiteral("pageDetail"), QStringLiteral("pageNoResult")};
        QCOMPARE(f.ui.stackedWidget->count(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(f.ui.stackedWidget->widget(i)->objectName(), expected.at(i));
        QCOMPARE(f.ui.stackedWidget->currentIndex(), 0);
        // The containers other code fills start empty.
        QCOMPARE(f.ui.gridSearchBar->count(), 0);
        QCOMPARE(f.ui.gridWelcome->count(), 0);
        QCOMPARE(f.ui.grid->count(), 0);
        QCOMPARE(f.ui.gridBtns->count(), 0);
    }

    void initialState() {
        Form f;
        QCOMPARE(f.window.windowTitle(), QStringLiteral("Lumora"));
        QCOMPARE(f.window.size(), QSize(992, 834));
        QCOMPARE(f.window.minimumSize(), QSize(960, 650));

        QVERIFY(!f.ui.btnGetAllLinks->isEnabled());
        QVERIFY(!f.ui.btnNext->isEnabled());
        for (QPushButton* b : {f.ui.btnAbout, f.ui.btnOpenSource, f.ui.btnSetting, f.ui.btnBatchDownload,
                               f.ui.btnHowToUse, f.ui.btnUpdataLogs, f.ui.btnSearch, f.ui.btnBack})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

        QCOMPARE(f.ui.comboSelectInterface->count(), 2);
        QCOMPARE(f.ui.comboSelectInterface->itemText(0), QStringLiteral("接口1"));
        QCOMPARE(f.ui.comboSelectInterface->itemText(1), QStringLiteral("接口2"));
        QCOMPARE(f.ui.comboSelectInterface->currentIndex(), 0);
        QCOMPARE(f.ui.comboSelectInterface->focusPolicy(), Qt::NoFocus);

        QCOMPARE(f.ui.lblLastPlay->text(), QStringLiteral("最近一次播放："));
        QCOMPARE(f.ui.lblLastPlayEpisodeName->text(), QStringLiteral("无"));
        QCOMPARE(f.ui.lblLastPlayEpisodeNum->text(), QStringLiteral("第0集"));

        for (QPlainTextEdit* c : {f.ui.console1, f.ui.console2}) {
            QVERIFY(c->isReadOnly());
            QVERIFY(c->toPlainText().isEmpty());
            QCOMPARE(c->frameShape(), QFrame::NoFrame);
        }
    }

    // Only the page stack absorbs a change of window size; the bars and consoles stay put, and so
    // do the cover and description of the detail page.
    void resizeKeepsFixedParts_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize(960, 650);
        QTest::newRow("initial") << QSize(992, 834);
        QTest::newRow("wide") << QSize(1600, 700);
        QTest::newRow("tall") << QSize(1000, 1200);
        QTest::newRow("full hd") << QSize(1920, 1080);
        QTest::newRow("below minimum") << QSize(600, 400);
    }
    void resizeKeepsFixedParts() {
        QFETCH(QSize, size);
        auto f = shownForm();
        QVERIFY(f);
        f->ui.stackedWidget->setCurrentIndex(2);
        const QSize expected = size.expandedTo(QSize(960, 650));
        f->window.resize(size);
        QTRY_COMPARE(f->window.size(), expected);
        QTRY_COMPARE(f->ui.widgetConsole->geometry().bottom(), expected.height() - 8 - 1);

        QCOMPARE(f->ui.widgetTop->height(), 55);
        QCOMPARE(f->ui.widgetTools->height(), 34);
        QCOMPARE(f->ui.widgetConsole->height(), 180);
        QCOMPARE(f->ui.stackedWidget->height(), expected.height() - 2 * 8 - 55 - 34 - 180);
        QCOMPARE(f->ui.stackedWidget->width(), expected.width() - 2 * 8);
        QCOMPARE(f->ui.widgetTop->geometry().topLeft(), QPoint(8, 8));

        QCOMPARE(f->ui.widgetTop_2->height(), 300);
        QCOMPARE(f->ui.lblCover->geometry(), QRect(40, 20, 190, 260));
        QCOMPARE(f->ui.widgetDesc->geometry(), QRect(270, 20, 631, 251));

        QVERIFY(qAbs(f->ui.console1->width() - f->ui.console2->width()) <= 1);
        QCOMPARE(f->ui.console1->width() + f->ui.console2->width(), expected.width() - 2 * 8);
    }

    void resultPageScrollBarAlwaysShown() {
        auto f = shownForm();
        QVERIFY(f);
        f->ui.stackedWidget->setCurrentIndex(1);
        QCOMPARE(f->ui.scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(f->ui.scrollArea->widgetResizable());
        QCOMPARE(f->ui.scrollArea->widget(), f->ui.scroll);
        QCOMPARE(f->ui.scrollArea_2->widget(), f->ui.scrollBtns);
        // Nothing to scroll yet, and still the bar shows.
        QTRY_VERIFY(f->ui.scrollArea->verticalScrollBar()->isVisible());
        QCOMPARE(f->ui.scrollArea->verticalScrollBar()->maximum(), 0);
    }

    void styleSheetsMatchSharedConstants() {
        Form f;
        QCOMPARE(f.ui.btnGetAllLinks->styleSheet(), TOOL_BUTTON_STYLE + TOOL_BUTTON_DISABLED_STYLE);
        for (QPushButton* b : {f.ui.btnAbout, f.ui.btnOpenSource, f.ui.btnSetting, f.ui.btnBatchDownload,
                               f.ui.btnHowToUse, f.ui.btnUpdataLogs, f.ui.btnHistory, f.ui.btnFollow})
            QCOMPARE(b->styleSheet(), TOOL_BUTTON_STYLE);
        QCOMPARE(f.ui.console1->styleSheet(), CONSOLE_STYLE);
        QCOMPARE(f.ui.console2->styleSheet(), CONSOLE_STYLE);
        // The picture buttons get their style from the program, not from the layout.
        for (QPushButton* b : {f.ui.btnClose, f.ui.btnMinSize, f.ui.btnMaxSize, f.ui.btnBack, f.ui.btnNext})
            QVERIFY2(b->styleSheet().isEmpty(), qPrintable(b->objectName()));
        QCOMPARE(imageButtonStyle(QStringLiteral("close")),
                 QStringLiteral("QPushButton{border-image: url(resource/imgs/close_normal.png)}"
                                "QPushButton:hover{border-image: url(resource/imgs/close_hover.png)}"
                                "QPushButton:pressed{border-image: url(resource/imgs/close_pressed.png)}"));
        QVERIFY(imageButtonStyle(QStringLiteral("next"), true)
                    .endsWith(QStringLiteral(
                        "QPushButton:disabled{border-image: url(resource/imgs/next_disable.png)}")));
    }

    // What the user sees of a disabled button: the grab button turns grey, next shows its grey picture.
    void disabledButtonsLook() {
        const QString source = qEnvironmentVariable("LUMORA_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("LUMORA_SOURCE_DIR not set");
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(source));
        auto f = shownForm();
        QDir::setCurrent(previous);
        QVERIFY(f);

        const QImage grabDisabled = f->ui.btnGetAllLinks->grab().toImage();
        QCOMPARE(QColor(grabDisabled.pixel(4, 4)), QColor(0xba, 0xba, 0xba));
        f->ui.btnGetAllLinks->setEnabled(true);
        QCOMPARE(QColor(f->ui.btnGetAllLinks->grab().toImage().pixel(4, 4)), QColor(0x2e, 0x2e, 0x36));

        QVERIFY(QDir::setCurrent(source));
        f->ui.btnNext->setStyleSheet(imageButtonStyle(QStringLiteral("next"), true));
        const QImage nextDisabled = f->ui.btnNext->grab().toImage();
        f->ui.btnNext->setEnabled(true);
        const QImage nextNormal = f->ui.btnNext->grab().toImage();
        QDir::setCurrent(previous);
        // A point well inside the triangle of the picture, drawn at the button's own size.
        const QPoint inside(12, 15);
        const QImage disablePicture(source + QStringLiteral("/resource/imgs/next_disable.png"));
        const QImage normalPicture(source + QStringLiteral("/resource/imgs/next_normal.png"));
        QVERIFY(!disablePicture.isNull() && !normalPicture.isNull());
        QCOMPARE(QColor(nextDisabled.pixel(inside)), QColor(disablePicture.pixel(inside)));
        QCOMPARE(QColor(nextNormal.pixel(inside)), QColor(normalPicture.pixel(inside)));
    }
};

LUMORA_GUI_TEST_MAIN(TestMainFormLayout)
#include "tst_mainformlayout.moc"
