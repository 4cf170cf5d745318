#include "about/AboutForm.h"
#include "about/LogsForm.h"
#include "about/UpdateForm.h"
#include "WindowHarness.h"
#include "net/HttpClient.h"

#include <QImage>
#include <QMovie>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

// The release-history and About windows as the tool bar opens them.
namespace {

// A 1x1 animated GIF of two frames, black then white, looping.
QByteArray twoFrameGif() {
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += QByteArray("\x00\x00\x00\xff\xff\xff", 6); // colour table: black, white
    gif += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // Each frame: 10/100 s, then one pixel of colour 0 or 1 (clear code, index, end code).
    const QByteArray control("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
    const QByteArray descriptor("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif += control + descriptor + QByteArray("\x02\x02\x44\x01\x00", 5);
    gif += control + descriptor + QByteArray("\x02\x02\x4c\x01\x00", 5);
    return gif + ';';
}

QList<QWidget*> shownWindows(const QString& objectName) {
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            shown << w;
    return shown;
}

QList<QLabel*> boxes(LogsForm* form) {
    QList<QLabel*> labels;
    QVBoxLayout* layout = form->logsForm.layout;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget()))
            labels << label;
    return labels;
}

} // namespace

class tst_AuxWindows : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

    void openWindow() {
        h.open(*server);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    LogsForm* openLogs() {
        QTest::mouseClick(h.btnUpdataLogs(), Qt::LeftButton);
        return h.window->logsForm.get();
    }
    AboutForm* openAbout() {
        QTest::mouseClick(h.btnAbout(), Qt::LeftButton);
        return h.window->aboutForm.get();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        server =
            std::make_unique<LoopbackServer>([](const ServedRequest&) { return ServedReply::notFound(); });
        QVERIFY(server->listen());
    }
    // Each test gets a folder of its own, so the pictures one of them writes are gone for the next.
    void init() { folder = std::make_unique<TestSupport::WorkingFolder>(); }
    void cleanup() {
        h.close();
        folder.reset();
    }

    void historyShowsFourBoxesNewestFirst() {
        openWindow();
        LogsForm* form = openLogs();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->objectName(), QStringLiteral("logsForm"));
        QCOMPARE(form->windowTitle(), QStringLiteral("更新日志"));
        QVERIFY(form->isWindow());
        const QList<QLabel*> labels = boxes(form);
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels.first()->text().split(QLatin1Char('\n')).mid(0, 3),
                 (QStringList{QStringLiteral("时间：2020.04.27"), QStringLiteral("版本：V1.2.0 正式版"),
                              QStringLiteral("该版本总下载数：0")}));
        QCOMPARE(labels.last()->text().split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("时间：2020.04.12"), QStringLiteral("版本：V1.0 测试版"),
                              QStringLiteral("该版本总下载数：186"), QStringLiteral("更新详情："),
                              QStringLiteral("1.发布"), QStringLiteral("...")}));
        for (QLabel* label : labels) {
            QCOMPARE(label->width(), 270);
            QVERIFY(label->wordWrap());
            QCOMPARE(label->styleSheet(),
                     QStringLiteral("font: 10pt \"微软雅黑\";padding: 3px;border: 1px solid #7f7f7f;"));
            // The whole wrapped text fits its box.
            QVERIFY(label->height() >= label->heightForWidth(270));
        }
        // The stretch closes the column.
        QVBoxLayout* layout = form->logsForm.layout;
        QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
    }

    void historyScrollsWhenSmallAndKeepsItsWidth() {
        openWindow();
        LogsForm* form = openLogs();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QScrollBar* bar = form->logsForm.scrollArea->verticalScrollBar();
        form->resize(300, 200);
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCOMPARE(bar->value(), bar->maximum());

        form->resize(700, 1200);
        QTRY_COMPARE(bar->maximum(), 0);
        const QList<QLabel*> labels = boxes(form);
        for (QLabel* label : labels)
            QCOMPARE(label->width(), 270);
        // Packed at the top, the room below left empty.
        QVERIFY(labels.first()->y() < 20);
        QVERIFY(labels.last()->geometry().bottom() < form->logsForm.scrollAreaWidgetContents->height() - 100);
    }

    void aboutWithoutPictures() {
        openWindow();
        AboutForm* form = openAbout();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const Ui_AboutForm& ui = form->aboutForm;
        QCOMPARE(form->objectName(), QStringLiteral("AboutForm"));
        QCOMPARE(form->windowTitle(), QStringLiteral("关于 Lumora Pro"));
        QCOMPARE(form->minimumSize(), QSize(341, 388));
        QCOMPARE(form->maximumSize(), QSize(341, 388));
        QCOMPARE(form->styleSheet(), QStringLiteral("background-color: rgb(255, 255, 255);"));
        QCOMPARE(ui.lblAppName->text(), QStringLiteral("Lumora Pro"));
        QCOMPARE(ui.lblVersion->text(), QStringLiteral("V1.2.0 正式版"));
        QCOMPARE(ui.lblVersion_->text(), QStringLiteral("版本"));
        QCOMPARE(ui.lblAuthor_->text(), QStringLiteral("作者"));
        QVERIFY(ui.lblAuthor->openExternalLinks());
        QCOMPARE(ui.lblAuthor->textFormat(), Qt::RichText);
        QVERIFY(ui.lblAuthor->text().contains(
            QStringLiteral("href=\"%1\"").arg(Endpoints::current().OPEN_SOURCE)));
        QVERIFY(ui.content->isReadOnly());
        const QString about = ui.content->toPlainText();
        QCOMPARE(about.count(QStringLiteral("请勿将本软件用于任何违法用途！")), 3);
        QVERIFY(about.contains(QStringLiteral("图标")));
        // No picture: the labels stay empty, and nothing complains.
        for (QLabel* label : {ui.logo, ui.gif_1, ui.gif_2}) {
            QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
            QVERIFY(label->text().isEmpty());
        }
        for (QMovie* movie : {form->movie1, form->movie2}) {
            QCOMPARE(movie->parent(), form);
            QVERIFY(movie->state() != QMovie::Running);
            QVERIFY(movie->currentPixmap().isNull());
        }
        QVERIFY(!form->grab().isNull());
    }

    void aboutLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("logo") << QStringLiteral("logo") << QByteArray("QLabel") << QRect(20, 10, 41, 41);
        QTest::newRow("lblAppName") << QStringLiteral("lblAppName") << QByteArray("QLabel")
                                    << QRect(70, 10, 351, 41);
        QTest::newRow("lblVersion_") << QStringLiteral("lblVersion_") << QByteArray("QLabel")
                                     << QRect(20, 60, 31, 21);
        QTest::newRow("lblAuthor_") << QStringLiteral("lblAuthor_") << QByteArray("QLabel")
                                    << QRect(20, 80, 31, 21);
        QTest::newRow("lblVersion") << QStringLiteral("lblVersion") << QByteArray("QLabel")
                                    << QRect(55, 60, 181, 21);
        QTest::newRow("lblAuthor") << QStringLiteral("lblAuthor") << QByteArray("QLabel")
                                   << QRect(55, 80, 311, 21);
        QTest::newRow("gif_1") << QStringLiteral("gif_1") << QByteArray("QLabel") << QRect(0, 290, 100, 100);
        QTest::newRow("content") << QStringLiteral("content") << QByteArray("QPlainTextEdit")
                                 << QRect(20, 110, 301, 180);
        QTest::newRow("gif_2") << QStringLiteral("gif_2") << QByteArray("QLabel")
                               << QRect(240, 290, 100, 100);
    }
    void aboutLayout() {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QRect, geometry);
        AboutForm form;
        QWidget* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(QByteArray(w->metaObject()->className()), type);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(w->parentWidget(), &form);
    }

    void aboutPlaysItsPictures() {
        QImage logo(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::red);
        QDir().mkpath(QStringLiteral("resource/imgs"));
        QVERIFY(logo.save(QStringLiteral("resource/imgs/logo.png")));
        folder->writeFile(QStringLiteral("resource/imgs/gif1.gif"), twoFrameGif());
        folder->writeFile(QStringLiteral("resource/imgs/gif2.gif"), twoFrameGif());
        openWindow();
        AboutForm* form = openAbout();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const Ui_AboutForm& ui = form->aboutForm;
        QVERIFY(!ui.logo->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(ui.logo->hasScaledContents());
        for (auto [label, movie] : {qMakePair(ui.gif_1, form->movie1), qMakePair(ui.gif_2, form->movie2)}) {
            QCOMPARE(label->movie(), movie);
            QCOMPARE(movie->state(), QMovie::Running);
            QCOMPARE(movie->scaledSize(), QSize(100, 100));
            QCOMPARE(movie->currentPixmap().size(), QSize(100, 100));
            // Frames go on changing.
            const int frame = movie->currentFrameNumber();
            QTRY_VERIFY(movie->currentFrameNumber() != frame);
        }
        QVERIFY(!form->windowIcon().isNull());
    }

    void toolbarButtonTwiceLeavesOneWindow_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("release history") << QStringLiteral("logsForm");
        QTest::newRow("about") << QStringLiteral("AboutForm");
        QTest::newRow("update notice") << QStringLiteral("updateForm");
    }
    void toolbarButtonTwiceLeavesOneWindow() {
        QFETCH(QString, kind);
        openWindow();
        MainForm* w = h.window.get();
        auto openOne = [this, w, &kind]() -> QWidget* {
            if (kind == QLatin1String("logsForm"))
                return openLogs();
            if (kind == QLatin1String("AboutForm"))
                return openAbout();
            UpdateForm* before = w->updateForm.get();
            emit h.updateSignal()->signal();
            // Queued: the notice is built on a later turn of the event loop.
            return QTest::qWaitFor([w, before] { return w->updateForm.get() != before; })
                       ? w->updateForm.get()
                       : nullptr;
        };
        QPointer<QWidget> first = openOne();
        QVERIFY(first);
        QPointer<QWidget> second = openOne();
        QVERIFY(second);
        QVERIFY(first.isNull());
        QCOMPARE(shownWindows(kind), QList<QWidget*>{second.data()});
        // The main window takes its windows with it.
        h.close();
        QVERIFY(second.isNull());
    }
};

LUMORA_GUI_TEST_MAIN(tst_AuxWindows)
#include "tst_auxwindows.moc"
