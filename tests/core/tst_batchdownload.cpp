/*
 * Runs batch downloads against a shell script posing as the download manager, and runs the real
 * lumora-idm tool as a child process. The batch tests write a list to download.txt, start
 * BatchDownload on it, wait for its worker to go away and then read back what the script logged in
 * calls.txt and env.txt. The tool tests look at the exit code, the output and the files left in
 * the target folder. The tests share a temporary directory that init() makes anew and cleanup()
 * deletes, so the script, its logs and the target folder last for one test or data row.
 */
#include "LoopbackServer.h"
#include "player/BatchDownload.h"
#include "jobs/Worker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>
#include <memory>

namespace {

// Stands in for the download manager: one line per call, each argument followed by "|", and the
// headers it was given in env.txt; it stays while "hold" exists beside it.
const QByteArray kManagerScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
line=
for a in "$@"; do line="$line$a|"; done
printf '%s\n' "$line" >> "$dir/calls.txt"
printf '%s|%s|%s\n' "${LUMORA_IDM_REFERER-unset}" "${LUMORA_IDM_USER_AGENT-unset}" "${LUMORA_IDM_CUT_ADS-unset}" >> "$dir/env.txt"
while [ -e "$dir/hold" ]; do sleep 0.05; done
)SH";

// Lists are written in the locale's encoding, the same one calls() decodes the log with, so
// non-ASCII names make the round trip unchanged.
QByteArray local(const QString& text) {
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

// One queued call as recorded; FOLDER stands for the target folder.
QString queued(const QString& address, const QString& fileName) {
    return QStringLiteral("/d|%1|/p|FOLDER|/f|%2|/n|/a|").arg(address, fileName);
}

} // namespace

// Qt Test runs the private slots as tests, calling init() and cleanup() around each of them and
// around each row of a _data function.
class TestBatchDownload : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void batch_data();
    void batch();
    void waitsForEachCall();
    void headersInTheEnvironment();
    void refusedAddressesNotHandedOver();
    void downloadCommandRefuses_data();
    void downloadCommandRefuses();
    void downloadCommandFetches();

private:
    // Needs the directory made by init(), so it can't be used in a _data function, which runs
    // before it.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Calls with arguments, in order; *checks: calls without any.
    QStringList calls(int* checks = nullptr) const;
    void runBatch(const std::optional<QString>& idm);
    static QString command();

    // Deleting the object removes the directory with all that is in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Absolute paths inside m_dir, set by init() and stale once cleanup() has run.
    QString m_manager, m_folder;
};

void TestBatchDownload::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_manager = path(QStringLiteral("manager"));
    // The script is flushed and closed when f goes out of scope at the end of init(). That has to
    // come before a test starts it, as Linux refuses to execute a file that is still open for
    // writing.
    QFile f(m_manager);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(kManagerScript) == kManagerScript.size());
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    // The space and the non-ASCII characters make each batch show that the folder reaches the
    // manager as one argument, neither split nor garbled.
    m_folder = path(QStringLiteral("下载 目录"));
    QVERIFY(QDir().mkpath(m_folder));
}

void TestBatchDownload::cleanup() {
    // A test that fails halfway may leave "hold" behind, and the script would then loop for good.
    // It goes first so that workers waiting on the script can end, and the directory goes last
    // because the script still writes there.
    QFile::remove(path(QStringLiteral("hold")));
    QTRY_COMPARE(Worker::count(), 0);
    m_dir.reset();
}

// Rebuilds the calls from the log. A log that doesn't exist yet counts as no calls and no checks,
// which lets tests poll this while the batch is starting.
QStringList TestBatchDownload::calls(int* checks) const {
    QFile f(path(QStringLiteral("calls.txt")));
    QStringList out;
    int none = 0;
    if (f.open(QIODevice::ReadOnly)) {
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
        // Splitting "x\n" gives "x" and an empty string; left in, that empty string would be
        // counted as a check.
        lines.removeLast(); // after the last break
        for (const QString& line : qAsConst(lines)) {
            // A call without arguments writes a bare break.
            if (line.isEmpty())
                ++none;
            else
                out << QString(line).replace(m_folder, QStringLiteral("FOLDER"));
        }
    }
    if (checks)
        *checks = none;
    return out;
}

void TestBatchDownload::runBatch(const std::optional<QString>& idm) {
    // The pointer turns null when the thread object is destroyed, which is how the tests learn
    // that a batch is over. A worker is expected even when the list or the program is missing.
    const QPointer<QThread> worker =
        BatchDownload::start(path(QStringLiteral("download.txt")), m_folder, idm);
    QVERIFY(worker);
    QCOMPARE(worker->objectName(), QStringLiteral("doBatch"));
    QTRY_VERIFY(worker.isNull());
    // The manager's own start runs on beside the batch.
    QTRY_COMPARE(Worker::count(), 0);
}

void TestBatchDownload::batch_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("idm"); // "SCRIPT": the stand-in; "NULL": not set
    QTest::addColumn<QStringList>("expected");
    // How many times the manager is started without arguments. A row with 0 means the batch gave
    // up before that start, while 1 with no expected calls means the manager was started but no
    // line was queued.
    QTest::addColumn<int>("checks");

    const QString one = QStringLiteral("http://h.example/v/1.mp4");
    // The first call is spelled out rather than built by queued(), so a mistake in that helper
    // can't hide here.
    QTest::newRow("nine arguments, in file order")
        << true
        << local(QStringLiteral("第01集@http://h.example/v/1.mp4\r\n第02集@https://h.example/v/2.mp4\r\n"))
        << QStringLiteral("SCRIPT")
        << QStringList{QStringLiteral("/d|http://h.example/v/1.mp4|/p|FOLDER|/f|第01集.mp4|/n|/a|"),
                       queued(QStringLiteral("https://h.example/v/2.mp4"), QStringLiteral("第02集.mp4"))}
        << 1;
    QTest::newRow("text after a second @ never reaches it")
        << true << local(QStringLiteral("第01集@http://h.example/v/1.mp4@http://other.example/x\r\n"))
        << QStringLiteral("SCRIPT") << QStringList{queued(one, QStringLiteral("第01集.mp4"))} << 1;
    // The valid line for b after the gap must not be queued.
    QTest::newRow("a blank line stops the batch")
        << true << local(QStringLiteral("a@http://h.example/v/1.mp4\r\n\r\nb@http://h.example/v/2.mp4\r\n"))
        << QStringLiteral("SCRIPT") << QStringList{queued(one, QStringLiteral("a.mp4"))} << 1;
    QTest::newRow("a line without @ stops the batch")
        << true << local(QStringLiteral("text only\r\nb@http://h.example/v/2.mp4\r\n"))
        << QStringLiteral("SCRIPT") << QStringList() << 1;
    QTest::newRow("CR, LF and a last line without a break")
        << true
        << local(QStringLiteral(
               "a@http://h.example/v/1.mp4\rb@http://h.example/v/2.mp4\nc@http://h.example/v/3.mp4"))
        << QStringLiteral("SCRIPT")
        << QStringList{queued(one, QStringLiteral("a.mp4")),
                       queued(QStringLiteral("http://h.example/v/2.mp4"), QStringLiteral("b.mp4")),
                       queued(QStringLiteral("http://h.example/v/3.mp4"), QStringLiteral("c.mp4"))}
        << 1;
    // The tab and the outer spaces go, but the space before @ belongs to the name, giving "第03集
    // .mp4".
    QTest::newRow("white space trimmed at the ends, kept before @")
        << true << local(QStringLiteral("\t 第03集 @http://h.example/v/1.mp4 \r\n"))
        << QStringLiteral("SCRIPT") << QStringList{queued(one, QStringLiteral("第03集 .mp4"))} << 1;
    QTest::newRow("empty list") << true << QByteArray() << QStringLiteral("SCRIPT") << QStringList() << 1;
    QTest::newRow("missing list") << false << QByteArray() << QStringLiteral("SCRIPT") << QStringList() << 0;
    // One bad line rejects the whole list: the valid first line isn't queued and the manager isn't
    // started at all.
    QTest::newRow("not valid in the locale's encoding")
        << true << QByteArray("a@http://h.example/v/1.mp4\r\n\xff\xfe@http://h.example/v/2.mp4\r\n")
        << QStringLiteral("SCRIPT") << QStringList() << 0;
    // The first line is 26 characters plus 70000 spaces, so b starts at byte 70028, past 65536.
    // The padding is trimmed, so a is queued as usual.
    QTest::newRow("a line beyond the first 64 KB")
        << true
        << local(QStringLiteral("a@http://h.example/v/1.mp4") + QString(70000, QLatin1Char(' ')) +
                 QStringLiteral("\r\nb@http://h.example/v/2.mp4\r\n"))
        << QStringLiteral("SCRIPT")
        << QStringList{queued(one, QStringLiteral("a.mp4")),
                       queued(QStringLiteral("http://h.example/v/2.mp4"), QStringLiteral("b.mp4"))}
        << 1;
    // 28 bytes of a valid line plus 16777216 spaces puts the list 28 bytes over the limit.
    QTest::newRow("a list over 16 MB is not read")
        << true
        << (local(QStringLiteral("a@http://h.example/v/1.mp4\r\n")) + QByteArray(16 * 1024 * 1024, ' '))
        << QStringLiteral("SCRIPT") << QStringList() << 0;
    // Slashes, backslashes, control characters and leading dots each become one underscore:
    // "../up" has three such characters and becomes "___up". The same address on four lines is
    // still queued four times, so duplicates are kept.
    QTest::newRow("names that would leave the folder")
        << true
        << local(QStringLiteral("../up@http://h.example/v/1.mp4\r\na/b\\c@http://h.example/v/1.mp4\r\n"
                                "x\x01y@http://h.example/v/1.mp4\r\n..@http://h.example/v/1.mp4\r\n"))
        << QStringLiteral("SCRIPT")
        << QStringList{queued(one, QStringLiteral("___up.mp4")), queued(one, QStringLiteral("a_b_c.mp4")),
                       queued(one, QStringLiteral("x_y.mp4")), queued(one, QStringLiteral("__.mp4"))}
        << 1;
    // Unlike a line without @, a refused address doesn't end the batch. Line d is refused for the
    // space after @, which is not trimmed away.
    QTest::newRow("addresses that are not http are skipped, the rest goes on")
        << true
        << local(QStringLiteral("a@ftp://h.example/1\r\nb@-o/etc/passwd\r\nc@file:///etc/passwd\r\n"
                                "d@ http://h.example/v/1.mp4\r\ne@http://h.example/v/1.mp4\r\n"))
        << QStringLiteral("SCRIPT") << QStringList{queued(one, QStringLiteral("e.mp4"))} << 1;
    QTest::newRow("idm_path names no program")
        << true << local(QStringLiteral("a@http://h.example/v/1.mp4\r\n"))
        << QStringLiteral("/nonexistent/idm") << QStringList() << 0;
    QTest::newRow("idm_path not set") << true << local(QStringLiteral("a@http://h.example/v/1.mp4\r\n"))
                                      << QStringLiteral("NULL") << QStringList() << 0;
}

void TestBatchDownload::batch() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, list);
    QFETCH(QString, idm);
    QFETCH(QStringList, expected);
    QFETCH(int, checks);

    // The block closes the file, and so flushes it, before the batch reads it. Without it no list
    // exists, as the row for a missing list needs.
    if (exists) {
        QFile f(path(QStringLiteral("download.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(list) == list.size());
    }
    // A QString column can't hold "not set", so the marker words are turned into the script's path
    // or an empty optional here; other text is passed on as the program.
    std::optional<QString> program = idm;
    if (idm == QLatin1String("SCRIPT"))
        program = m_manager;
    else if (idm == QLatin1String("NULL"))
        program.reset();

    runBatch(program);
    int seenChecks = 0;
    QCOMPARE(calls(&seenChecks), expected);
    QCOMPARE(seenChecks, checks);
}

// The next line waits until the manager's call for this one has ended.
void TestBatchDownload::waitsForEachCall() {
    // An empty file is enough, since the script only tests that it exists.
    QFile hold(path(QStringLiteral("hold")));
    QVERIFY(hold.open(QIODevice::WriteOnly));
    QFile f(path(QStringLiteral("download.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(local(QStringLiteral("a@http://h.example/1.mp4\r\nb@http://h.example/2.mp4\r\n")));
    // f stays in scope while the batch runs, so without this the text could still sit in its
    // buffer and the batch would find an empty list.
    f.close();

    const QPointer<QThread> worker = BatchDownload::start(f.fileName(), m_folder, m_manager);
    // The script logs its call before it waits on "hold", so the first call shows up while it is
    // still running. The start without arguments is held too, but calls() leaves it out of the
    // list.
    QTRY_COMPARE(calls().size(), 1);
    // Gives a second call that doesn't wait its turn time to appear.
    QTest::qWait(300);
    QCOMPARE(calls().size(), 1);
    QVERIFY(worker && worker->isRunning());
    QVERIFY(hold.remove());
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(calls().size(), 2);
}

// The source's referer and user agent reach each download in the manager's environment, never on its
// command line; a list of a source without them clears what this process's environment holds.
void TestBatchDownload::headersInTheEnvironment() {
    QFile f(path(QStringLiteral("download.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(local(QStringLiteral("a@http://h.example/1.mp4\r\n")));
    f.close();
    // Stale values that the manager would inherit if the batch didn't overwrite them.
    qputenv("LUMORA_IDM_REFERER", "http://stale.example/");
    qputenv("LUMORA_IDM_CUT_ADS", "1");
    // A guard, because a failing check returns from the test early and later tests would otherwise
    // inherit these values.
    const auto unset = qScopeGuard([] {
        qunsetenv("LUMORA_IDM_REFERER");
        qunsetenv("LUMORA_IDM_CUT_ADS");
    });
    // The script prints "unset" for a variable that is absent, so the expected line "||" of the
    // second round means the three variables are present but empty, not removed.
    for (const PlayerHeaders& headers : {PlayerHeaders{QStringLiteral("https://site.example/播放/1.html"),
                                                       QStringLiteral("SitePlayer/2.0"), true},
                                         PlayerHeaders{}}) {
        // The script appends to its logs, so lines of the first round could otherwise satisfy or
        // spoil the checks of the second.
        QFile::remove(path(QStringLiteral("env.txt")));
        QFile::remove(path(QStringLiteral("calls.txt")));
        const QPointer<QThread> worker = BatchDownload::start(f.fileName(), m_folder, m_manager, headers);
        QTRY_VERIFY(worker.isNull());
        QTRY_COMPARE(Worker::count(), 0);
        QFile env(path(QStringLiteral("env.txt")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        // The manager's first start (the check) and the download, in either order.
        QVERIFY(QString::fromUtf8(env.readAll())
                    .split(QLatin1Char('\n'))
                    .contains(headers.referer + QLatin1Char('|') + headers.userAgent + QLatin1Char('|') +
                              (headers.cutAds ? QStringLiteral("1") : QString())));
        QCOMPARE(calls(),
                 QStringList{queued(QStringLiteral("http://h.example/1.mp4"), QStringLiteral("a.mp4"))});
    }
}

// A source may not make the manager fetch from this machine or its network, except its own site.
void TestBatchDownload::refusedAddressesNotHandedOver() {
    QFile f(path(QStringLiteral("download.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(local(QStringLiteral("a@http://192.168.1.1/admin.mp4\r\nb@http://0x7f000001:631/x.mp4\r\n"
                                 "c@http://10.0.0.5:8080/own.mp4\r\nd@http://h.example/1.mp4\r\n")));
    f.close();
    PlayerHeaders headers;
    headers.addressPolicy = AddressPolicy::stranger(QStringLiteral("http://10.0.0.5:8080/"));
    const QPointer<QThread> worker = BatchDownload::start(f.fileName(), m_folder, m_manager, headers);
    QTRY_VERIFY(worker.isNull());
    QTRY_COMPARE(Worker::count(), 0);
    QCOMPARE(calls(),
             (QStringList{queued(QStringLiteral("http://10.0.0.5:8080/own.mp4"), QStringLiteral("c.mp4")),
                          queued(QStringLiteral("http://h.example/1.mp4"), QStringLiteral("d.mp4"))}));
}

QString TestBatchDownload::command() {
    // Callers first skip the test if the variable is empty, as the path would then start at the
    // root.
    return qEnvironmentVariable("LUMORA_SOURCE_DIR") + QStringLiteral("/tools/lumora-idm");
}

// lumora-idm takes the manager's command line and nothing else; no refusal leaves a file behind.
void TestBatchDownload::downloadCommandRefuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    const QString url = QStringLiteral("http://127.0.0.1:9/v.mp4");
    // FOLDER is a placeholder because the real folder is made by init() for each row, after this
    // function has run.
    auto line = [url](const QString& name) {
        return QStringList{QStringLiteral("/d"), url,  QStringLiteral("/p"), QStringLiteral("FOLDER"),
                           QStringLiteral("/f"), name, QStringLiteral("/n"), QStringLiteral("/a")};
    };
    QTest::newRow("no arguments: says which tool") << QStringList() << true;
    // Drops the closing "/a", leaving seven of the eight arguments.
    QTest::newRow("too few") << QStringList(line(QStringLiteral("a.mp4")).mid(0, 7)) << false;
    QTest::newRow("one more") << (line(QStringLiteral("a.mp4")) << QStringLiteral("x")) << false;
    QStringList swapped = line(QStringLiteral("a.mp4"));
    // Exchanges "/d" and "/p" but leaves their values in place, so the count is right and only the
    // order is wrong.
    swapped.swapItemsAt(0, 2);
    QTest::newRow("flags out of order") << swapped << false;
    QTest::newRow("name with a slash") << line(QStringLiteral("../a.mp4")) << false;
    QTest::newRow("name ..") << line(QStringLiteral("..")) << false;
    QTest::newRow("name like an option") << line(QStringLiteral("-o.mp4")) << false;
    QStringList ftp = line(QStringLiteral("a.mp4"));
    ftp[1] = QStringLiteral("ftp://127.0.0.1/v.mp4");
    QTest::newRow("not http") << ftp << false;
}

void TestBatchDownload::downloadCommandRefuses() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    if (qEnvironmentVariableIsEmpty("LUMORA_SOURCE_DIR"))
        QSKIP("LUMORA_SOURCE_DIR not set");
    arguments.replaceInStrings(QStringLiteral("FOLDER"), m_folder);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps whatever is written under the cache home inside the temporary directory instead of the
    // user's own cache.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    p.setProcessEnvironment(env);
    p.start(command(), arguments);
    QVERIFY(p.waitForFinished(30000));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode() == 0, ok);
    // Both a refusal and the answer to an empty command line must say something, on either stream.
    QVERIFY(!p.readAllStandardOutput().isEmpty() || !p.readAllStandardError().isEmpty());
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // "../a.mp4" seen from the target folder would land here, one level up, where the listing
    // above doesn't look.
    QVERIFY(!QFile::exists(path(QStringLiteral("a.mp4"))));
}

// A real download through http_proxy, returning before it is done.
void TestBatchDownload::downloadCommandFetches() {
    if (qEnvironmentVariableIsEmpty("LUMORA_SOURCE_DIR"))
        QSKIP("LUMORA_SOURCE_DIR not set");
    const QByteArray body = QByteArray("sample video ").repeated(5000);
    // Acts as the proxy, so the requested host name arrives in the request and media.example.com
    // needn't resolve. The body is 13 bytes repeated 5000 times, 65000 in all.
    LoopbackServer server([body](const ServedRequest& r) {
        return r.host == "media.example.com" && r.path == "/v/1.mp4" ? ServedReply::text(body, "video/mp4")
                                                                     : ServedReply::notFound();
    });
    QVERIFY(server.listen());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("http_proxy"), server.baseUrl());
    // Either spelling, inherited from the caller's environment, could make the download bypass the
    // proxy.
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));
    p.setProcessEnvironment(env);
    p.start(command(), {QStringLiteral("/d"), QStringLiteral("http://media.example.com/v/1.mp4"),
                        QStringLiteral("/p"), m_folder, QStringLiteral("/f"), QStringLiteral("第01集.mp4"),
                        QStringLiteral("/n"), QStringLiteral("/a")});
    QVERIFY(p.waitForFinished(30000));
    // A machine without a download program skips the test; other failures fall through to the exit
    // code check.
    if (p.exitCode() != 0 && p.readAllStandardError().contains("no download tool"))
        QSKIP("no download tool installed");
    QCOMPARE(p.exitCode(), 0);
    const QString file = m_folder + QStringLiteral("/第01集.mp4");
    // A file that can't be opened yet reads as empty, which never equals the body, so the polling
    // goes on.
    auto fileBody = [file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The tool may exit while the download is still running, so the file is read again on each try
    // until it is complete.
    QTRY_COMPARE_WITH_TIMEOUT(fileBody(), body, 30000);
    // The tool has finished once its leftovers are gone.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
                              QStringList{QStringLiteral("第01集.mp4")}, 30000);
}

// Provides a QCoreApplication, so the tests have an event loop but need no display. The moc
// include after it is required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestBatchDownload)
#include "tst_batchdownload.moc"
