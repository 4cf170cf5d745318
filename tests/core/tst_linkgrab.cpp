/*
 * Runs real link grabs through CrawlImpl_01 against a loopback resolver and checks what they leave
 * behind: the names in the episode table, the bytes of the list on the desktop and the console
 * lines. initTestCase points HOME and the XDG config at a temporary folder and starts the
 * resolver, and the other test functions depend on that. A grab takes an episode table, renames
 * its entries through a NameWriter, resolves each link and appends a record to the list. Between
 * test functions just the collected console lines are cleared, so the list, the desktop folder and
 * the resolver's request history carry over.
 */
#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "sources/DownloadList.h"
#include "base/DesktopFolder.h"
#include "base/TextUtil.h"
#include "jobs/Worker.h"

#include <QDir>
#include <QTextCodec>
#include <QtTest>
#include <memory>

// The link grab of Interface 1: renaming, the download list on the desktop, the console lines.
class tst_LinkGrab : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    QString desktop;
    // Declared before crawl, so it is destroyed after it: the crawler goes first, then the server
    // it was built on.
    std::unique_ptr<LoopbackServer> resolver;
    std::unique_ptr<CrawlImpl_01> crawl;
    // Console lines in the order the grab emits them. In cancelledGrabStops they are appended on
    // the worker thread, and that test does not read them.
    QStringList lines;

    QString list() const { return DownloadList::pathIn(desktop); }
    // The marker "<missing>" keeps an absent list apart from an empty one, a difference emptyTable
    // depends on.
    QByteArray listBytes() const {
        QFile f(list());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The suffix is placed in the url parameter, which the resolver's handler reads back. It is
    // not percent-encoded here, so keep to plain names such as "e1.mp4".
    static QString linkFor(const QString& suffix) {
        return Endpoints::defaults().RESOLVER1_URL + QStringLiteral("?time=1&url=") + suffix;
    }
    // The address a resolved suffix must come out as. The host and path have to agree with the
    // reply built in initTestCase.
    static QString videoFor(const QString& suffix) {
        return QStringLiteral("http://media.anime-site1.com/v/") + suffix;
    }
    // Episodes are keyed from 1, while names and suffixes are indexed from 0. A missing suffix
    // falls back to the episode number: two names without suffixes link to e1.mp4 and e2.mp4.
    static std::shared_ptr<EpisodeTable> tableOf(const QStringList& names, const QStringList& suffixes = {}) {
        auto table = std::make_shared<EpisodeTable>();
        for (int i = 0; i < names.size(); ++i)
            table->insert(i + 1,
                          {names[i], linkFor(suffixes.value(i, QStringLiteral("e%1.mp4").arg(i + 1)))});
        return table;
    }
    // Writes straight into the table, as the window does on its own thread.
    static NameWriter writerFor(const std::shared_ptr<EpisodeTable>& table) {
        // Captures the shared pointer by value, so the table lives as long as the writer does.
        return [table](int n, const QString& name) {
            (*table)[n].first = name;
            return true;
        };
    }
    // Calls the crawler on the calling thread, so a Failure it throws passes straight to the
    // caller. The sink captures this, which has to outlive the grab.
    void grab(const std::shared_ptr<EpisodeTable>& table) {
        crawl->getAllLinks(
            table, [this](const QString& l) { lines << l; }, writerFor(table));
    }
    // Opening with WriteOnly truncates, so the new entry replaces the earlier one. The config
    // folder must exist already, since QFile creates no folders.
    void pointDesktopAt(const QString& folder) {
        QFile dirs(home.path() + QStringLiteral("/config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DESKTOP_DIR=\"" + folder.toUtf8() + "\"\n");
    }
    // The lines that come before any work on the episodes: a grab that fails while renaming, or
    // for want of a desktop, has still shown them.
    static QStringList opening() {
        return {QStringLiteral("正在抓取链接"),
                QStringLiteral("【提示】在未出现成功提示之前最好不要离开此页面！"), QStringLiteral("...")};
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        // The desktop follows the XDG user-dirs setting.
        desktop = home.path() + QStringLiteral("/桌面");
        QVERIFY(QDir().mkpath(desktop));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/config")));
        pointDesktopAt(desktop);
        // Both variables must be set before the desktop is first looked up, or the tests would
        // write to the desktop of whoever runs them.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        // When this fails, Qt Test runs none of the test functions, so no list is written outside
        // the temporary folder.
        QCOMPARE(DesktopFolder::get_desktop(), desktop);

        resolver = std::make_unique<LoopbackServer>([](const ServedRequest& r) {
            const QByteArray suffix = r.queryValue("url");
            // A reply without a url, which makes the episode's resolution fail.
            if (suffix == "bad")
                return ServedReply::text("{\"code\":404}");
            // The slashes are escaped as JSON allows, so the crawler has to unescape the address
            // before it can equal videoFor(suffix).
            return ServedReply::text("{\"url\":\"http:\\/\\/media.anime-site1.com\\/v\\/" + suffix + "\"}");
        });
        QVERIFY(resolver->listen());
        crawl = std::make_unique<CrawlImpl_01>(TestSupport::netVia(*resolver));
    }
    // Qt Test calls this before every test function and every data row.
    void init() { lines.clear(); }

    void integerDigits_data() {
        QTest::addColumn<qint64>("num");
        QTest::addColumn<int>("digits");
        // Zero counts as one digit. The following rows sit on both sides of a power of ten, and
        // the largest qint64 has 19 digits.
        QTest::newRow("0") << qint64(0) << 1;
        QTest::newRow("9") << qint64(9) << 1;
        QTest::newRow("10") << qint64(10) << 2;
        QTest::newRow("99") << qint64(99) << 2;
        QTest::newRow("100") << qint64(100) << 3;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << 19;
    }
    void integerDigits() {
        QFETCH(qint64, num);
        QFETCH(int, digits);
        QCOMPARE(TextUtil::getIntegerDigits(num), digits);
    }

    // "<fails>": the grab ends there; a null expectation: the name stays.
    void renaming_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // Twelve episodes give a width of two, so 1 becomes 01. Nine give a width of one, so in
        // the next row 09 loses its zero.
        QTest::newRow("zero-filled to two") << QStringLiteral("第1集") << 12 << QStringLiteral("第01集");
        QTest::newRow("zeros dropped for nine") << QStringLiteral("第09集") << 9 << QStringLiteral("第9集");
        QTest::newRow("tail dropped") << QStringLiteral("第3集 完") << 12 << QStringLiteral("第03集");
        QTest::newRow("Chinese numeral stays") << QStringLiteral("第一集") << 12 << QString();
        QTest::newRow("special stays") << QStringLiteral("特别篇") << 12 << QString();
        QTest::newRow("full-width digits") << QStringLiteral("第１２集") << 12 << QStringLiteral("第12集");
        QTest::newRow("blank before the digits stays") << QStringLiteral("第 3集") << 12 << QString();
        QTest::newRow("blank after the digits") << QStringLiteral("第3 集") << 12 << QStringLiteral("第03集");
        // The width is a minimum: 100 has three digits and keeps them all at a width of two.
        QTest::newRow("never cut") << QStringLiteral("第100集") << 12 << QStringLiteral("第100集");
        QTest::newRow("empty part stays") << QStringLiteral("第集") << 12 << QString();
        QTest::newRow("集 only on a later line stays") << QStringLiteral("第3\n集") << 12 << QString();
        // A part that starts as a number but is not a whole one throws, unlike a name without
        // digits, which is kept.
        QTest::newRow("1.5 fails") << QStringLiteral("第1.5集") << 12 << QStringLiteral("<fails>");
        QTest::newRow("1-2 fails") << QStringLiteral("第1-2集") << 12 << QStringLiteral("<fails>");
    }
    void renaming() {
        QFETCH(QString, name);
        QFETCH(int, count);
        QFETCH(QString, expected);
        const int digits = TextUtil::getIntegerDigits(count);
        if (expected == QLatin1String("<fails>")) {
            QVERIFY_EXCEPTION_THROWN(CrawlImpl_01::renamedEpisode(name, digits), Failure);
            return;
        }
        // An empty optional means that the name stays. It is turned into a null string here, to
        // match the rows that expect QString().
        const std::optional<QString> renamed = CrawlImpl_01::renamedEpisode(name, digits);
        QCOMPARE(renamed.value_or(QString()), expected);
    }

    void grabWritesTheList() {
        const auto table =
            tableOf({QStringLiteral("第1集"), QStringLiteral("特别篇"), QStringLiteral("第3集 完")});
        grab(table);
        // Each record is name@address followed by CRLF, in the locale's encoding. Three episodes
        // give a width of one, so 第1集 keeps its text, while 第3集 完 loses its tail.
        const QByteArray expected = QTextCodec::codecForLocale()->fromUnicode(
            QStringLiteral("第1集@%1\r\n特别篇@%2\r\n第3集@%3\r\n")
                .arg(videoFor(QStringLiteral("e1.mp4")), videoFor(QStringLiteral("e2.mp4")),
                     videoFor(QStringLiteral("e3.mp4"))));
        QCOMPARE(listBytes(), expected);
        // The episode lines show the new names. The backslash before download.txt belongs to the
        // message's text; the file itself is found through DownloadList::pathIn.
        QCOMPARE(lines, (opening() + QStringList{QStringLiteral("【第1集】"), QStringLiteral("【特别篇】"),
                                                 QStringLiteral("【第3集】"), QStringLiteral("抓取完成！"),
                                                 QStringLiteral("以保存至 ") + desktop +
                                                     QStringLiteral("\\download.txt")}));
        QCOMPARE(table->value(3).first, QStringLiteral("第3集")); // the shared table carries the new name
        // An absolute count: one request per episode, which holds as long as no earlier test
        // function has used the resolver.
        QCOMPARE(resolver->requests().size(), 3);
    }

    void resolutionFailsAtEpisodeThree() {
        // Leaves an older list in place, so the check below also shows that the second grab
        // replaces it instead of adding to it.
        grab(tableOf({QStringLiteral("A"), QStringLiteral("B")}));
        const auto table =
            tableOf({QStringLiteral("a"), QStringLiteral("b@x"), QStringLiteral("c"), QStringLiteral("d")},
                    {QStringLiteral("1.mp4"), QStringLiteral("2.mp4"), QStringLiteral("bad"),
                     QStringLiteral("4.mp4")});
        lines.clear();
        QVERIFY_EXCEPTION_THROWN(grab(table), Failure);
        // Records written before the failure stay in the file. The @ inside the name b@x is
        // written as it is.
        QCOMPARE(listBytes(), QByteArray("a@" + videoFor(QStringLiteral("1.mp4")).toUtf8() + "\r\nb@x@" +
                                         videoFor(QStringLiteral("2.mp4")).toUtf8() + "\r\n"));
        // No line for the failing episode, none for the one after it and no closing lines.
        QCOMPARE(lines, (opening() + QStringList{QStringLiteral("【a】"), QStringLiteral("【b@x】")}));
    }

    void renamingFailureLeavesTheListAlone() {
        QFile f(list());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier grab\r\n");
        f.close();
        const auto table =
            tableOf({QStringLiteral("第1集"), QStringLiteral("第1.5集"), QStringLiteral("第3集")});
        // The history holds requests from earlier tests, so the check at the end compares with
        // this count.
        const int before = resolver->requests().size();
        QVERIFY_EXCEPTION_THROWN(grab(table), Failure);
        // The old list survives because all names are renamed before the list is opened and before
        // a link is resolved.
        QCOMPARE(listBytes(), QByteArray("earlier grab\r\n"));
        QCOMPARE(lines, opening());
        QCOMPARE(table->value(1).first,
                 QStringLiteral("第1集")); // renamed (one digit for three), unchanged text
        QCOMPARE(table->value(3).first, QStringLiteral("第3集"));
        QCOMPARE(resolver->requests().size(), before);
    }

    void emptyTable() {
        grab(tableOf({}));
        // An empty table still creates the list, or empties the one an earlier test left, and the
        // grab reports success.
        QCOMPARE(listBytes(), QByteArray());
        QCOMPARE(lines, (opening() +
                         QStringList{QStringLiteral("抓取完成！"), QStringLiteral("以保存至 ") + desktop +
                                                                       QStringLiteral("\\download.txt")}));
    }

    // A name holding a line break would split its episode over two lines of the list.
    void controlCharactersStayOnOneLine() {
        grab(tableOf({QStringLiteral("上\n下\t集")}));
        // The line feed and the tab each become one space, which leaves the record's own CRLF as
        // its sole line break.
        QCOMPARE(listBytes(),
                 QStringLiteral("上 下 集@%1\r\n").arg(videoFor(QStringLiteral("e1.mp4"))).toUtf8());
    }

    // A missing desktop is made, as the desktop's own tools would; one that cannot be made (below a
    // plain file) is named on the console, and the grab ends there.
    void missingDesktop_data() {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("missing") << false;
        QTest::newRow("cannot be made") << true;
    }
    void missingDesktop() {
        QFETCH(bool, blocked);
        const QString blocker = home.path() + QStringLiteral("/文件");
        QString folder = desktop;
        if (blocked) {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A folder below a plain file cannot be created, whatever rights the user running the
            // test has.
            folder = blocker + QStringLiteral("/桌面");
            pointDesktopAt(folder);
        } else {
            QVERIFY(QDir(desktop).removeRecursively());
        }
        // The configured path is returned although the folder does not exist at this point in
        // either row.
        QCOMPARE(DesktopFolder::get_desktop(), folder);
        if (blocked) {
            QVERIFY_EXCEPTION_THROWN(grab(tableOf({QStringLiteral("x")})), Failure);
            // The message follows the opening at once, with no episode line, so the folder is
            // dealt with before the first episode.
            QCOMPARE(lines,
                     opening() << QStringLiteral("无法创建桌面文件夹「%1」，下载列表未能保存！").arg(folder));
            // Puts the setting and the folder tree back for the tests that follow.
            pointDesktopAt(desktop);
            QVERIFY(QFile::remove(blocker));
        } else {
            grab(tableOf({QStringLiteral("x")}));
            QCOMPARE(listBytes(), QByteArray("x@" + videoFor(QStringLiteral("e1.mp4")).toUtf8() + "\r\n"));
            QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("抓取完成！"));
        }
    }

    // A cancelled grab stops in its pause instead of finishing every episode.
    void cancelledGrabStops() {
        const auto table =
            tableOf({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
        // Earlier tests leave a list behind. With it gone, its reappearance shows that this grab
        // has begun.
        QFile::remove(list());
        const CancelToken token;
        // Shared with the job: a failed check ends this function while the job still runs.
        const auto cause = std::make_shared<QString>();
        // The QPointer turns null once the thread object is deleted, which is how the end of the
        // job is noticed below.
        const QPointer<QThread> worker = Worker::start(
            QStringLiteral("getLinks"), [this, table] { grab(table); }, token,
            [cause](const QString& c) { *cause = c; });
        // The list is made just before the first pause; cancelling then needs no guess at how long
        // an episode takes on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(list()), 30000);
        token.cancel();
        // The wait keeps the event loop running, so the worker's end can be delivered to this
        // thread. The cause is read only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000);
        QVERIFY(!cause->isEmpty());
        // A complete list would hold eight records, each ending in one CRLF.
        QVERIFY(listBytes().count("\r\n") < 8);
    }
};

QTEST_GUILESS_MAIN(tst_LinkGrab)
#include "tst_linkgrab.moc"
