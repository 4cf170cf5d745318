#include "downloads/BatchDownloadForm.h"
#include "sources/DownloadList.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

namespace {

// Stands in for the download manager and for the text viewer: records each call's arguments as one
// line (each followed by "|") in its own record, and stays while "hold" exists in the working folder.
QByteArray standIn(const QString& record, const QString& hold) {
    return QStringLiteral("#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line$a|\"; done\n"
                          "printf '%s\\n' \"$line\" >> '%1'\n"
                          "while [ -e '%2' ]; do sleep 0.05; done\n")
        .arg(record, hold)
        .toLocal8Bit();
}

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

struct DialogSeen {
    QString caption;
    QString start;
};

} // namespace

// The batch window from the main window's tool bar: the folder dialog, the batch with what it was
// given, and which window goes when a new one opens.
class tst_BatchWindow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    QString desktop, managerRecord, viewerRecord, hold;

    QString listPath() const { return DownloadList::pathIn(desktop); }
    void writeList(const QString& text) {
        QFile f(listPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QTextCodec::codecForLocale()->fromUnicode(text));
    }
    void setHold(bool on) {
        if (on)
            QFile(hold).open(QIODevice::WriteOnly);
        else
            QFile::remove(hold);
    }
    BatchDownloadForm* openWindow() {
        QTest::mouseClick(h.btnBatchDownload(), Qt::LeftButton);
        return h.window->batchDownloadForm;
    }
    // Answers the folder dialog that the next click opens: chooses chosen, or cancels when it is empty.
    void answerFolderDialog(const QString& chosen, DialogSeen* seen) {
        auto* timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [timer, chosen, seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            seen->caption = dialog->windowTitle();
            seen->start = dialog->directory().absolutePath();
            if (chosen.isEmpty()) {
                dialog->reject();
            } else {
                // Nothing typed or selected: the dialog answers with the folder it shows.
                dialog->setDirectory(chosen);
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->clear();
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its override
            }
        });
        timer->start();
    }
    void chooseFolder(BatchDownloadForm* form, const QString& chosen, DialogSeen* seen) {
        answerFolderDialog(chosen, seen);
        QTest::mouseClick(form->btnChooseDir, Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        desktop = TestSupport::useTemporaryHome(home.path());
        QVERIFY(!desktop.isEmpty());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        managerRecord = folder->path() + QStringLiteral("/manager.txt");
        viewerRecord = folder->path() + QStringLiteral("/viewer.txt");
        hold = folder->path() + QStringLiteral("/hold");
        folder->writeFile(QStringLiteral("manager.sh"), standIn(managerRecord, hold));
        // The text viewer is found through PATH, so the stand-in goes first there.
        folder->writeFile(QStringLiteral("bin/xdg-open"), standIn(viewerRecord, hold));
        for (const QString& script : {QStringLiteral("manager.sh"), QStringLiteral("bin/xdg-open")})
            QFile::setPermissions(folder->path() + QLatin1Char('/') + script,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH",
                (folder->path() + QStringLiteral("/bin:") + qEnvironmentVariable("PATH")).toLocal8Bit());
        Configuration::getInstance()->idm_path = folder->path() + QStringLiteral("/manager.sh");
        server =
            std::make_unique<LoopbackServer>([](const ServedRequest&) { return ServedReply::notFound(); });
        QVERIFY(server->listen());
    }
    void init() {
        QFile::remove(managerRecord);
        QFile::remove(viewerRecord);
        QFile::remove(listPath());
        h.open(*server);
        // The welcome page loads its picture in the background; the counts below are the batch's own.
        QTRY_COMPARE(Worker::count(), 0);
    }
    void cleanup() {
        setHold(false);
        QTRY_COMPARE(Worker::count(), 0);
        h.close();
    }

    void okBeforeAnyFolderDoesNothing() {
        writeList(QStringLiteral("第01集@http://h.example/1.mp4\r\n"));
        BatchDownloadForm* form = openWindow();
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->lblDir->text(), QStringLiteral("无"));
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
        // A batch would have started in the click.
        QCOMPARE(Worker::count(), 0);
        QCOMPARE(form->lblDir->text(), QStringLiteral("无"));
    }

    // The dialog starts on the desktop; a cancelled second choice keeps the first, and each click on
    // "确定" hands the whole list over into that folder.
    void chosenFolderSurvivesACancel() {
        writeList(QStringLiteral("第01集@http://h.example/1.mp4\r\n第02集@http://h.example/2.mp4\r\n"));
        const QString target = home.path() + QStringLiteral("/视频 下载");
        QVERIFY(QDir().mkpath(target));
        BatchDownloadForm* form = openWindow();

        DialogSeen seen;
        chooseFolder(form, target, &seen);
        QCOMPARE(seen.caption, QStringLiteral("选取文件夹"));
        QCOMPARE(seen.start, desktop);
        QCOMPARE(form->lblDir->text(), target);

        DialogSeen again;
        chooseFolder(form, QString(), &again);
        QCOMPARE(again.caption, QStringLiteral("选取文件夹"));
        QCOMPARE(form->lblDir->text(), target);

        QTest::mouseClick(form->btnOK, Qt::LeftButton);
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
        QTRY_COMPARE(Worker::count(), 0);
        QStringList calls = readLines(managerRecord);
        // Each batch starts the manager once on its own, beside its lines.
        QCOMPARE(calls.removeAll(QString()), 2);
        const QString first =
            QStringLiteral("/d|http://h.example/1.mp4|/p|%1|/f|第01集.mp4|/n|/a|").arg(target);
        const QString second =
            QStringLiteral("/d|http://h.example/2.mp4|/p|%1|/f|第02集.mp4|/n|/a|").arg(target);
        QCOMPARE(calls.count(first), 2);
        QCOMPARE(calls.count(second), 2);
        QCOMPARE(calls.size(), 4);
    }

    void newWindowReplacesAnIdleOne() {
        const QPointer<BatchDownloadForm> old = openWindow();
        QVERIFY(old);
        DialogSeen seen;
        chooseFolder(old, home.path(), &seen);
        QCOMPARE(old->lblDir->text(), home.path());

        BatchDownloadForm* fresh = openWindow();
        QVERIFY(old.isNull());
        QVERIFY(fresh && fresh->isVisible());
        QCOMPARE(fresh->lblDir->text(), QStringLiteral("无"));
        QCOMPARE(fresh->windowTitle(), QStringLiteral("批量下载"));
        QCOMPARE(fresh->minimumSize(), QSize(360, 140));
        QCOMPARE(fresh->maximumSize(), QSize(360, 150));
        QVERIFY(!fresh->parent());
    }

    // A window whose batch or list check still runs stays, open, until the job ends; the job is what
    // the window started it with. A download-manager check (a resident one never ends) keeps no
    // window: it goes on without it.
    void busyWindowStaysUntilItsJobEnds_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("stays");
        QTest::newRow("batch") << QStringLiteral("btnOK") << QStringLiteral("manager")
                               << QStringLiteral("/d|http://h.example/1.mp4|/p|FOLDER|/f|a.mp4|/n|/a|")
                               << true;
        QTest::newRow("IDM check") << QStringLiteral("btnCheckIDM") << QStringLiteral("manager") << QString()
                                   << false;
        QTest::newRow("list check") << QStringLiteral("btnCheckLinks") << QStringLiteral("viewer")
                                    << QStringLiteral("LIST|") << true;
    }
    void busyWindowStaysUntilItsJobEnds() {
        QFETCH(QString, button);
        QFETCH(QString, record);
        QFETCH(QString, call);
        QFETCH(bool, stays);
        const QString recordPath = record == QLatin1String("manager") ? managerRecord : viewerRecord;
        call.replace(QStringLiteral("FOLDER"), home.path()).replace(QStringLiteral("LIST"), listPath());

        writeList(QStringLiteral("a@http://h.example/1.mp4\r\n"));
        setHold(true);
        const QPointer<BatchDownloadForm> old = openWindow();
        DialogSeen seen;
        chooseFolder(old, home.path(), &seen);
        QTest::mouseClick(old->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_VERIFY(readLines(recordPath).contains(call));

        const QPointer<BatchDownloadForm> fresh = openWindow();
        QVERIFY(fresh && fresh != old);
        QCOMPARE(h.window->batchDownloadForm, fresh);
        if (stays) {
            QVERIFY(old && old->isVisible());
        } else {
            QVERIFY(old.isNull());
            QCOMPARE(Worker::count(), 1); // the check itself runs on
        }

        setHold(false);
        QTRY_VERIFY(old.isNull());
        QTRY_COMPARE(Worker::count(), 0);
        QVERIFY(fresh && fresh->isVisible());
    }

    // A window that was closed is only hidden: its batch goes on.
    void closingKeepsTheBatch() {
        writeList(QStringLiteral("a@http://h.example/1.mp4\r\nb@http://h.example/2.mp4\r\n"));
        setHold(true);
        const QPointer<BatchDownloadForm> form = openWindow();
        DialogSeen seen;
        chooseFolder(form, home.path(), &seen);
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
        QTRY_COMPARE(readLines(managerRecord).count(QString()), 1);
        QTRY_COMPARE(readLines(managerRecord).size(), 2);
        QVERIFY(form->close());
        QVERIFY(form && !form->isVisible());
        setHold(false);
        QTRY_COMPARE(Worker::count(), 0);
        QCOMPARE(readLines(managerRecord).size(), 3);
    }

    // The main window going takes every batch window with it, a busy one too; the job runs on.
    void mainWindowTakesItsBatchWindows() {
        writeList(QStringLiteral("a@http://h.example/1.mp4\r\n"));
        setHold(true);
        const QPointer<BatchDownloadForm> busy = openWindow();
        DialogSeen seen;
        chooseFolder(busy, home.path(), &seen);
        QTest::mouseClick(busy->btnOK, Qt::LeftButton);
        const QPointer<BatchDownloadForm> newest = openWindow();
        QVERIFY(busy && newest);
        h.close();
        QVERIFY(busy.isNull() && newest.isNull());
        QVERIFY(Worker::count() > 0);
        setHold(false);
        QTRY_COMPARE(Worker::count(), 0);
        h.open(*server);
    }
};

LUMORA_GUI_TEST_MAIN(tst_BatchWindow)
#include "tst_batchwindow.moc"
