/*
 * Tests the first-run dialog at two levels. Most tests run InitDialog inside this process with a
 * RestartRecorder in place of its restart step, then compare the labels, the shared Configuration
 * object and the JSON file it is saved to. The last test starts this same binary again as a child:
 * main sees the environment variable and runs the real program instead of the tests, and the child
 * reports by printing lines that the parent compares. Because the configuration is one object
 * shared by every test, it is put back to its first-start state before each of them.
 */
#include "mainwindow/AppMain.h"
#include "base/Configuration.h"
#include "jobs/Failure.h"
#include "settings/InitDialog.h"
#include "PlayersOnPath.h"
#include "mainwindow/MainForm.h"
#include "ModalAnswer.h"
#include "TestServer.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

using TestSupport::answerFileDialog;
using TestSupport::answerMessageBox;
using TestSupport::FileQuestion;

// The first-run dialog, and the restart it ends with: the real one runs in a child process, which
// this binary becomes when kChild is set.

namespace {

// In a child: "first" until it finishes the dialog, "second" in the run that replaced it.
const char* const kChild = "LUMORA_RESTART_CHILD";

// In the second run: the descriptor number of a file the first run held open.
const char* const kHeldFd = "LUMORA_RESTART_HELD_FD";

// The second argument holds a blank on purpose: a restart that joined and split the arguments
// again would report "two|words|" instead of "two words|".
const QStringList kChildArgs = {QStringLiteral("restart-probe"), QStringLiteral("two words")};

// The flush is needed because stdout is a pipe here and therefore buffered. Replacing the process
// image throws unflushed text away, and so does _Exit, so an unflushed line would never reach the
// parent.
void say(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Runs in the child as soon as its application exists: answers the first-run dialog in the first
// run, and reports it if the second run meets it too.
void answerFirstRun() {
    // Polls because the dialog is opened somewhere inside runProgram, with no moment to hook into
    // from here. The application owns the timer.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<InitDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before anything else, since an event loop run by the steps below would let
            // the timer fire again and find the same dialog.
            poll->stop();
            // Any value but "first" means the restart has already happened, so a visible dialog is
            // a failure. Exit code 3 makes the parent's check for 0 fail, and the line printed
            // before it gives the reason.
            if (qgetenv(kChild) != "first") {
                say("dialog shown again");
                std::_Exit(3);
            }
            // Handed down through the restart: the new run is the second, and it looks whether a file
            // opened without close-on-exec came along.
            qputenv(kChild, "second");
            // The path is relative to the child's working folder, where the parent has already
            // made "user data". O_CLOEXEC is left out, so the descriptor would survive an exec
            // unless the restart sees to it.
            const int held = ::open("user data/held", O_CREAT | O_WRONLY, 0600);
            qputenv(kHeldFd, QByteArray::number(held));
            // The blanks around the name are expected to be gone in the second run, which must
            // report name=小明.
            dialog->initForm->txtUserName->setText(QStringLiteral(" 小明 "));
            QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
            // Reached only if the click comes back, which it cannot do once the process image is
            // replaced. The extra line then breaks the parent's count of three.
            say("restart returned");
            return;
        }
    });
    poll->start(10);
}

// Takes the place of the tests in a child process. It prints one line about the run itself, then
// hands over to runProgram, whose callback prints a second line once there is a window to look at.
// In the first run the dialog is answered before that, so only the second run should get as far as
// the callback.
int runChild(int argc, char** argv) {
    // Skips the program name and ends each argument with a bar, giving "restart-probe|two words|",
    // so blanks inside an argument stay visible.
    QByteArray args;
    for (int i = 1; i < argc; ++i)
        args += QByteArray(argv[i]) + '|';
    // Linux names a process after the file it executed. A restart through a link such as
    // /proc/self/exe would show here as "exe", although the same program runs. The trailing
    // newline is trimmed so that the report stays on one line.
    QFile comm(QStringLiteral("/proc/self/comm"));
    const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    say("run " + qgetenv(kChild) + " pid=" + QByteArray::number(qint64(getpid())) + " comm=" + name +
        " args=" + args);
    // Has to be registered before runProgram creates the application: Qt calls such routines while
    // the application object is being constructed, which is early enough to catch a dialog that
    // opens before the main window.
    qAddPreRoutine(answerFirstRun);
    return runProgram(argc, argv, [](MainForm& window) {
        // The number alone proves nothing: the new run may have opened something of its own under it.
        const int held = qEnvironmentVariableIntValue(kHeldFd);
        // Each entry in /proc/self/fd is a link to the open file, so the target tells which file
        // stands behind the number. A number that is not open gives an empty target.
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(held));
        // Numbers 0 to 2 are the standard streams, and 0 is also what a missing variable reads as.
        // Only the end of the path is compared, because the folder before it is a temporary one.
        const bool inherited = held > 2 && target.endsWith(QStringLiteral("/user data/held"));
        say("window shown name=" + window.config->user_name.toUtf8() + " first_open=" +
            (window.config->first_open ? "1" : "0") + " inherited=" + (inherited ? "1" : "0"));
        // Deferred to the event loop, because a call to exit has no effect before that loop is
        // running.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    });
}

// Stands in for the restart: counts calls and throws when given a reason.
struct RestartRecorder {
    int calls = 0;
    // Empty means that the restart step returns normally.
    QString failWith;
    // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
    // dialog that holds it. The tests declare it before the dialog, which makes it the later of
    // the two to be destroyed.
    std::function<void()> step() {
        return [this] {
            // Counted before the throw, so a failed restart also shows as one call.
            ++calls;
            if (!failWith.isEmpty())
                throw Failure(failWith);
        };
    }
};

} // namespace

// Qt Test calls initTestCase once and init before each test function and each data row. A slot
// whose name ends in _data supplies the rows for the test of the same name.
class tst_InitDialog : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    // Points to the singleton and is not deleted here. The tests change it directly to set the
    // scene and read it to see what was stored.
    Configuration* config = nullptr;

    QString settingsFile() const { return folder->path() + QStringLiteral("/user data/config.json"); }
    // Reads the file from disk, so a test can tell what was really saved from what is only in
    // memory. A file that cannot be opened gives a null value; text that is not JSON gives a
    // discarded value instead of an exception, because the last argument turns exceptions off.
    nlohmann::json savedFile() const {
        QFile f(settingsFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    }
    // As at a first start.
    void freshStore() {
        // Changes memory only and writes nothing, so a settings file found after a test was made
        // during that test.
        config->first_open = true;
        config->user_name = QStringLiteral("用户");
        config->player_pot_path = std::nullopt;
        config->idm_path = std::nullopt;
        // A backup player is preset so that finishStoresTheAnswers can check that it survives the
        // save. The test that looks for an installed one clears it first.
        config->player_vlc_path = QStringLiteral("/usr/bin/vlc");
        QFile::remove(settingsFile());
    }
    // Replaces the restart step before the dialog is shown, so no click can reach the real one.
    // Returns null if the window never appears, which is why each caller checks the pointer before
    // using it.
    static std::unique_ptr<InitDialog> shownDialog(RestartRecorder& restart) {
        auto dialog = std::make_unique<InitDialog>();
        dialog->restart = restart.step();
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog;
    }

private slots:
    void initTestCase() {
        folder = std::make_unique<TestSupport::WorkingFolder>();
        config = Configuration::getInstance();
    }
    void init() { freshStore(); }

    void dialogAsLaidOut() {
        // Kept alive through the whole test, so that a player installed on the machine cannot
        // replace the 无 expected in the label.
        const TestSupport::PlayersOnPath none;
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("做一些初始化"));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(dialog->size(), QSize(450, 180));
        QCOMPARE(dialog->minimumSize(), QSize(450, 180));
        QCOMPARE(dialog->maximumSize(), QSize(450, 180));
        QVERIFY(!dialog->windowIcon().isNull());
        // Qt itself adds the title bar that a close button needs; nothing else may come back.
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint) && flags.testFlag(Qt::WindowCloseButtonHint));
        for (Qt::WindowType button :
             {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
            QVERIFY(!flags.testFlag(button));
        QCOMPARE(dialog->initForm->lblPlayer->text(), QStringLiteral("无"));
        QCOMPARE(dialog->initForm->lblIDM->text(), QStringLiteral("无"));
        // The default button is what Return triggers from the name field;
        // returnInTheNameFieldFinishes relies on it.
        QVERIFY(dialog->initForm->btnFinished->isDefault());
    }

    // An installed mpv is offered as the player and saved when the user finishes; an installed VLC
    // becomes the backup player. A player already set stays.
    void offersThePlayersFound() {
        const TestSupport::PlayersOnPath found({QStringLiteral("mpv"), QStringLiteral("vlc")});
        // Undoes the preset of freshStore, since the backup player is to be filled in from what is
        // found.
        config->player_vlc_path = std::nullopt;
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        QCOMPARE(dialog->initForm->lblPlayer->text(), found.folder(QStringLiteral("mpv")));
        QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
        QTRY_COMPARE(restart.calls, 1);
        QCOMPARE(config->player_pot_path, std::optional<QString>(found.folder(QStringLiteral("mpv"))));
        QCOMPARE(config->player_vlc_path, std::optional<QString>(found.folder(QStringLiteral("vlc"))));
        // Set in memory only. mpv is still on offer at this point, so the second dialog shows that
        // an existing choice wins over a found one.
        config->player_pot_path = QStringLiteral("/opt/player");
        auto again = shownDialog(restart);
        QVERIFY(again);
        QCOMPARE(again->initForm->lblPlayer->text(), QStringLiteral("/opt/player"));
    }

    // The label text 无 stands for nothing chosen. The name is trimmed before it is stored: "  小明 "
    // becomes "小明", while three blanks leave nothing and fall back to "Master".
    void finishStoresTheAnswers_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QString>("idm");
        QTest::addColumn<QString>("storedName");
        const QString none = QStringLiteral("无");
        QTest::newRow("name with blanks, nothing chosen")
            << QStringLiteral("  小明 ") << none << none << QStringLiteral("小明");
        QTest::newRow("blanks only") << QStringLiteral("   ") << none << none << QStringLiteral("Master");
        QTest::newRow("empty") << QString() << none << none << QStringLiteral("Master");
        // Twenty characters, expected back uncut.
        const QString longName = QStringLiteral("一二三四五六七八九十abcdefghij");
        QTest::newRow("longer than the hint") << longName << none << none << longName;
        // A chosen path is taken as it shows, blanks included.
        QTest::newRow("both chosen") << QStringLiteral("Bob") << QStringLiteral("/opt/my player ")
                                     << QStringLiteral(" /opt/idm") << QStringLiteral("Bob");
    }
    // Writes the answers straight into the widgets, skipping the file choosers, because the dialog
    // takes its answers from the label texts when it finishes. Each answer is then checked in
    // memory and again in the file.
    void finishStoresTheAnswers() {
        QFETCH(QString, name);
        QFETCH(QString, player);
        QFETCH(QString, idm);
        QFETCH(QString, storedName);
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        dialog->initForm->txtUserName->setText(name);
        dialog->initForm->lblPlayer->setText(player);
        dialog->initForm->lblIDM->setText(idm);
        QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
        // Compared without waiting, so the restart has to be called within the click itself.
        QCOMPARE(restart.calls, 1);

        // The same rule the dialog is held to: 无 becomes no value, and other text is kept as it
        // is, so "/opt/my player " keeps its last blank.
        auto path = [](const QString& label) {
            return label == QStringLiteral("无") ? std::nullopt : std::optional<QString>(label);
        };
        QCOMPARE(config->user_name, storedName);
        QCOMPARE(config->player_pot_path, path(player));
        QCOMPARE(config->idm_path, path(idm));
        QCOMPARE(config->first_open, false);
        const nlohmann::json file = savedFile();
        // The fallback is the wrong answer on purpose, so a missing key fails the comparison. The
        // "?" fallbacks below work the same way.
        QCOMPARE(file.value("first_open", true), false);
        QCOMPARE(QString::fromStdString(file.value("user_name", "?")), storedName);
        // Nothing chosen must be written as null and not left out; the lookup on a const value
        // needs the key to be present.
        QCOMPARE(file["player_pot_path"].is_null(), !path(player));
        QCOMPARE(file["idm_path"].is_null(), !path(idm));
        // Read as text only if a path is expected, because converting a stored null to a string
        // would throw.
        if (path(player))
            QCOMPARE(QString::fromStdString(file.value("player_pot_path", "?")), player);
        if (path(idm))
            QCOMPARE(QString::fromStdString(file.value("idm_path", "?")), idm);
        // Not asked for: kept as it was.
        QCOMPARE(QString::fromStdString(file.value("player_vlc_path", "?")), QStringLiteral("/usr/bin/vlc"));
    }

    void returnInTheNameFieldFinishes() {
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        // Key events need the field to have the focus, so the window is activated first.
        dialog->activateWindow();
        dialog->initForm->txtUserName->setFocus();
        QTest::keyClicks(dialog->initForm->txtUserName, QStringLiteral("Ann"));
        QTest::keyClick(dialog->initForm->txtUserName, Qt::Key_Return);
        QCOMPARE(restart.calls, 1);
        QCOMPARE(config->user_name, QStringLiteral("Ann"));
    }

    // The first two columns are object names, which the test looks up with findChild. That lets
    // one test body serve both buttons.
    void choosingFillsTheLabels_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::newRow("player") << QStringLiteral("btnChoosePlayer") << QStringLiteral("lblPlayer")
                                << QStringLiteral("选择播放器") << QStringLiteral("播放器 (*)");
        QTest::newRow("downloader") << QStringLiteral("btnChooseIDM") << QStringLiteral("lblIDM")
                                    << QStringLiteral("选择下载器") << QStringLiteral("下载器 (*)");
    }
    void choosingFillsTheLabels() {
        QFETCH(QString, button);
        QFETCH(QString, label);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        const TestSupport::PlayersOnPath none;
        // A real file in the working folder, so that the path given as the answer exists.
        folder->writeFile(QStringLiteral("vlc"), "#!/bin/sh\n");
        const QString program = folder->path() + QStringLiteral("/vlc");
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        auto* chooser = dialog->findChild<QToolButton*>(button);
        auto* shown = dialog->findChild<QLabel*>(label);

        // Cancelled before anything was chosen: still nothing.
        answerFileDialog(QString());
        // The click does not return until the file dialog is closed, so the answer has to be
        // arranged before each click.
        QTest::mouseClick(chooser, Qt::LeftButton);
        QCOMPARE(shown->text(), QStringLiteral("无"));

        FileQuestion asked;
        answerFileDialog(program, &asked);
        QTest::mouseClick(chooser, Qt::LeftButton);
        QCOMPARE(shown->text(), program);
        QCOMPARE(asked.title, title);
        QCOMPARE(asked.filters, QStringList{filter});
        // The chooser is expected to open in the current folder, whichever program is being
        // chosen.
        QCOMPARE(asked.directory, QDir::current().absolutePath());

        answerFileDialog(QString());
        // Cancelling after a choice must keep that choice and not fall back to 无.
        QTest::mouseClick(chooser, Qt::LeftButton);
        QCOMPARE(shown->text(), program);
    }

    void failedSaveAsksAgainWithoutRestart() {
        // A folder where the settings file should be: no rename can replace it, whoever runs the test.
        QVERIFY(QDir().mkpath(settingsFile() + QStringLiteral("/in the way")));
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        dialog->initForm->txtUserName->setText(QStringLiteral("小明"));
        QString said;
        // Arranged before the click, because the message box opens and waits inside it.
        answerMessageBox(&said);
        QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
        QVERIFY2(said.contains(QStringLiteral("config.json")), qPrintable(said));
        // Restarting after a failed save would start a run that knows nothing of the answers and
        // asks again.
        QCOMPARE(restart.calls, 0);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->initForm->txtUserName->text(), QStringLiteral("小明"));
        // Dismissed now, this start counts as if the dialog had never come.
        QCOMPARE(config->first_open, true);
        QCOMPARE(config->user_name, QStringLiteral("用户"));

        // With the obstacle gone, the same open dialog must be able to finish. This also clears
        // the path for later tests, since the file removal in freshStore does not delete folders.
        QVERIFY(QDir(settingsFile()).removeRecursively());
        QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
        QCOMPARE(restart.calls, 1);
        QCOMPARE(QString::fromStdString(savedFile().value("user_name", "?")), QStringLiteral("小明"));
    }

    // The answers are saved before the restart is tried, so a restart that throws costs nothing
    // but the restart. The user is told the reason, and the dialog still closes as accepted so
    // that the program can carry on.
    void failedRestartGoesOnWithTheSavedAnswers() {
        RestartRecorder restart;
        restart.failWith = QStringLiteral("No such file or directory");
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        dialog->initForm->txtUserName->setText(QStringLiteral("小明"));
        QString said;
        answerMessageBox(&said);
        QTest::mouseClick(dialog->initForm->btnFinished, Qt::LeftButton);
        QCOMPARE(restart.calls, 1);
        QVERIFY2(said.startsWith(QStringLiteral("重启失败")) && said.contains(restart.failWith),
                 qPrintable(said));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(savedFile().value("first_open", true), false);
    }

    void dismissedStoresNothing() {
        RestartRecorder restart;
        auto dialog = shownDialog(restart);
        QVERIFY(dialog);
        dialog->initForm->txtUserName->setText(QStringLiteral("小明"));
        // Escape is how a QDialog is rejected from the keyboard; the typed name must be dropped
        // with it.
        QTest::keyClick(dialog->initForm->txtUserName, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(restart.calls, 0);
        QCOMPARE(config->first_open, true);
        QCOMPARE(config->user_name, QStringLiteral("用户"));
        // Means something only because freshStore removed the file before this test.
        QVERIFY(!QFileInfo::exists(settingsFile()));
    }

    void firstStartAsksBeforeTheWindowShows() {
        LoopbackServer server([](const ServedRequest&) { return ServedReply(); });
        QVERIFY(server.listen());
        // Both flags start at the value that fails. windowShown turns false only if a MainForm is
        // found among the top-level widgets and is hidden.
        bool asked = false;
        bool windowShown = true;
        // Set up before the window is built, because the dialog comes up inside the MainForm
        // constructor and blocks it until it is answered.
        TestSupport::whenShown<InitDialog>([&](InitDialog* dialog) {
            asked = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<MainForm*>(w))
                    windowShown = w->isVisible();
            dialog->reject();
        });
        auto window = std::make_unique<MainForm>(TestSupport::netVia(server));
        QVERIFY(asked);
        QVERIFY(!windowShown);
        QVERIFY(!window->isVisible());
        QCOMPARE(config->first_open, true);
        // Past the first start nothing is asked.
        window.reset();
        config->first_open = false;
        asked = false;
        // Held through a QPointer, which turns null if the timer is destroyed earlier; deleting it
        // at the end is then harmless.
        QPointer<QTimer> watch = TestSupport::whenShown<InitDialog>([&](InitDialog* dialog) {
            asked = true;
            dialog->reject();
        });
        window = std::make_unique<MainForm>(TestSupport::netVia(server));
        // Gives a dialog that was only queued the chance to appear before the check.
        QCoreApplication::processEvents();
        QVERIFY(!asked);
        // The callback refers to local variables, so the watch must not outlive this function.
        delete watch;
    }

    // Runs the real restart from end to end. The parent prepares a folder with a first-start
    // settings file, starts this binary in it and judges the result by the exit code, the printed
    // lines and the file left behind.
    void restartBecomesANewRunWithoutTheDialog() {
        QTemporaryDir work;
        QDir dir(work.path());
        QVERIFY(dir.mkpath(QStringLiteral("resource")));
        QVERIFY(dir.mkpath(QStringLiteral("user data")));
        {
            // The inner block closes the file, and so writes it out, before the child is started.
            QFile f(dir.filePath(QStringLiteral("user data/config.json")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                R"({"first_open": true, "user_name": "\u7528\u6237", "anim_duration": 600, "curr_interface": 1, )"
                R"("player_vlc_path": "/usr/bin/vlc", "player_pot_path": null, "idm_path": null, )"
                R"("play_anim": false, "play_sound": false, "showClosingWarning": false, "checkUpdate": false})");
        }
        QProcess child;
        child.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes main take the child path, and tells answerFirstRun that this is the run before the
        // restart.
        env.insert(QString::fromLatin1(kChild), QStringLiteral("first"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), kChildArgs);
        QVERIFY(child.waitForStarted());
        if (!child.waitForFinished(90000)) {
            // A child that hangs is ended first, so that what it printed up to then can be shown
            // with the failure.
            child.kill();
            child.waitForFinished();
            QFAIL(child.readAllStandardOutput().constData());
        }
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (out + "\n" + err).constData());
        // Some sanitizer reports do not change the exit code, so the error output is searched as
        // well.
        for (const char* bad : {"Sanitizer", "runtime error"})
            QVERIFY2(!err.contains(bad), err.constData());

        const QList<QByteArray> lines = out.trimmed().split('\n');
        // One line for each run and one for the window. "restart returned" or "dialog shown again"
        // would make it more.
        QCOMPARE(lines.size(), 3);
        const QByteArray args = "args=restart-probe|two words|";
        // One process, whose image was replaced: same pid, same process name, same arguments.
        QVERIFY2(lines[0].startsWith("run first pid=") && lines[0].endsWith(args), out.constData());
        // Split at blanks, the line gives "run", "first", "pid=…", "comm=…", so the pid is at
        // index 2 and the name at 3. The blank inside the arguments comes later and does not shift
        // them.
        const QByteArray pid = lines[0].split(' ').value(2);
        QCOMPARE(lines[0].split(' ').value(3), QByteArray("comm=tst_initdialog"));
        QCOMPARE(lines[1], "run second " + pid + " comm=tst_initdialog " + args);
        // The second run has read the trimmed name from the file, and the descriptor the first run
        // held open is no longer there.
        QCOMPARE(QString::fromUtf8(lines[2]),
                 QStringLiteral("window shown name=小明 first_open=0 inherited=0"));

        QFile f(dir.filePath(QStringLiteral("user data/config.json")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const nlohmann::json saved = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        QCOMPARE(saved.value("first_open", true), false);
        QCOMPARE(QString::fromStdString(saved.value("player_vlc_path", "?")), QStringLiteral("/usr/bin/vlc"));
    }
};

// The child check comes before the QApplication, because runProgram is given argc and argv to
// start a program of its own and the pre-routine must be registered before an application exists.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChild))
        return runChild(argc, argv);
    // The offscreen platform is only a default, so the tests can still be watched on a real
    // display by setting the variable.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_InitDialog tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_initdialog.moc"
