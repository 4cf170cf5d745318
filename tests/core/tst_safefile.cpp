/*
 * Checks how files are replaced and how leftovers are cleared away, each test working in a
 * temporary folder of its own. The full-disk test runs once per data row: it prepares an old file
 * on a small mounted disk, fills the disk, expects the write to fail with the old bytes intact,
 * then frees the space and expects the same write to succeed. It shares the static fullDisk
 * object, which has to be mounted, filled, released and unmounted in that order. The other tests
 * plant links, temporaries and sockets by hand, then compare what SafeFile and PrivateFolder
 * remove with what they leave.
 */
#include "base/Configuration.h"
#include "FullDisk.h"
#include "base/PrivateFolder.h"
#include "base/SafeFile.h"
#include "jobs/Failure.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "sources/DownloadList.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// Before main, while the process has one thread: see FullDisk.
static TestSupport::FullDisk fullDisk;

namespace {

// A file that can't be opened and an empty file both give an empty array, so a caller that must
// tell them apart needs a check of its own.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes through a plain QFile after making the parent folders, so preparing a file doesn't depend
// on the writers being tested.
bool writeAll(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Two calls differ in the version alone. The name in the text must stay the one the rule update
// row looks up, or its find and fileOf checks would miss the rule.
QByteArray ruleText(const QByteArray& version) {
    return "{\"api\": \"1\", \"type\": \"anime\", \"name\": \"测试源\", \"version\": \"" + version +
           "\", \"baseURL\": \"http://rules.example/\", \"searchURL\": "
           "\"http://rules.example/s?wd=@keyword\", "
           "\"searchList\": \"//li\", \"searchName\": \"//h3\", \"searchResult\": \"//a\", "
           "\"chapterRoads\": \"//div\", \"chapterResult\": \"//li/a\"}";
}

// A socket file no one listens on any more, as a killed player leaves it.
bool deadSocket(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // The path has to fit in sun_path, since qstrncpy cuts a longer one to leave room for the
    // ending zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, native.constData(), sizeof(address.sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::listen(fd, 1) == 0;
    // Closing the descriptor ends the listening but leaves the socket's file in place, since bind
    // made it and only an unlink takes it away.
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// Sets access and modification time one hour back. Call it after the folder's content is settled,
// because adding or removing an entry renews the modification time.
bool makeOld(const QString& path) {
    const timeval times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

} // namespace

class tst_SafeFile : public QObject {
    Q_OBJECT
private slots:
    // With the disk full every writer fails and says so, and the file it would replace stays whole;
    // with room again the same write goes through.
    void fullDiskKeepsTheOldFile_data() {
        QTest::addColumn<QString>("writer");
        QTest::newRow("settings") << QStringLiteral("settings");
        QTest::newRow("rule update") << QStringLiteral("rule update");
        QTest::newRow("repository record") << QStringLiteral("repository record");
        // This row has no branch of its own name in the test: the final else serves it, and would
        // also serve a new row added without a branch.
        QTest::newRow("download list") << QStringLiteral("download list");
    }
    void fullDiskKeepsTheOldFile() {
        QFETCH(QString, writer);
        if (!fullDisk.available())
            QSKIP(qPrintable(fullDisk.whyNot()));
        QTemporaryDir tmp;
        QVERIFY(fullDisk.mount(tmp.filePath(QStringLiteral("disk")), 256 * 1024));
        // Unmounts also when a failed QVERIFY returns early. It is declared after tmp and before
        // the writers, so they are destroyed first, then the disk is unmounted, and last the
        // folder holding the mount point is removed.
        struct Unmount {
            ~Unmount() { fullDisk.unmount(); }
        } unmount;
        const QDir disk(fullDisk.dir());

        QString old;
        QByteArray oldBytes;
        std::function<QString()> write; // the failure said, empty on success
        // Runs as the last step, because a failed check inside it returns from the lambda and not
        // from the test.
        std::function<void()> checkWritten;
        // All three are built for each row, whichever writer it names: the lambdas capture by
        // reference and run after the branches end, so what they use must live out here.
        Configuration config(disk.filePath(QStringLiteral("config.json")));
        RuleBook book(disk.filePath(QStringLiteral("rules")), Sources::reservedNames());
        RepositoryRecord record(disk.filePath(QStringLiteral("rule-repository.json")));
        if (writer == QLatin1String("settings")) {
            old = config.path();
            config.user_name = QStringLiteral("旧");
            QVERIFY(config.save());
            oldBytes = readAll(old);
            // Runs twice, first on the full disk and then with room, so it has to set the same
            // value each time.
            write = [&] {
                config.user_name = QStringLiteral("新名字");
                QString error;
                return config.save(&error) ? QString() : error;
            };
            // A second Configuration takes the name from the file, so the check doesn't rest on
            // what config holds in memory.
            checkWritten = [&] { QCOMPARE(Configuration(old).user_name, QStringLiteral("新名字")); };
        } else if (writer == QLatin1String("rule update")) {
            // The user's own file, under a name of their choosing, is the one an update replaces.
            old = disk.filePath(QStringLiteral("rules/mine.json"));
            oldBytes = ruleText("1.0");
            QVERIFY(writeAll(old, oldBytes));
            // Loading comes after the file is written, so that the book ties the rule to mine.json
            // and the update has an old file to replace.
            book.load({});
            write = [&] {
                QString error;
                const QByteArray text = ruleText("2.0");
                Rule named; // the book checks the text itself; the name says which rule it is
                named.name = QStringLiteral("测试源");
                const RuleBook::SaveResult r = book.save(named, text, true, &error);
                if (r == RuleBook::SaveResult::Saved)
                    return QString();
                // Refused, the book still holds the old rule from the old file.
                [&] {
                    // QCOMPARE leaves with a bare return, which a lambda returning QString can't
                    // contain, so these checks sit in a void lambda. If one fails, the failure is
                    // recorded and the error text is still returned.
                    QCOMPARE(r, RuleBook::SaveResult::WriteFailed);
                    QCOMPARE(book.find(QStringLiteral("测试源"))->version, QStringLiteral("1.0"));
                    QCOMPARE(book.fileOf(QStringLiteral("测试源")), old);
                }();
                return error;
            };
            checkWritten = [&] {
                // After a successful update mine.json is gone, and version 2.0 is found by loading
                // the same folder into a new book, so it was stored there under another file name.
                QVERIFY(!QFileInfo::exists(old));
                RuleBook again(disk.filePath(QStringLiteral("rules")), Sources::reservedNames());
                again.load({});
                QCOMPARE(again.find(QStringLiteral("测试源"))->version, QStringLiteral("2.0"));
            };
        } else if (writer == QLatin1String("repository record")) {
            old = disk.filePath(QStringLiteral("rule-repository.json"));
            record.markInstalled(QStringLiteral("甲"), "a");
            QVERIFY(record.save());
            oldBytes = readAll(old);
            write = [&] {
                // The entry is marked again on the second attempt, after the first save failed, so
                // marking the same pair twice must do no harm.
                record.markInstalled(QStringLiteral("乙"), "b");
                QString error;
                return record.save(&error) ? QString() : error;
            };
            checkWritten = [&] {
                RepositoryRecord again(old);
                again.load();
                QVERIFY(again.fromRepository(QStringLiteral("乙"), "b"));
            };
        } else {
            old = DownloadList::pathIn(fullDisk.dir());
            DownloadList::clear(old);
            DownloadList::append(old, QStringLiteral("第1集"), QStringLiteral("http://a.example/1.mp4"));
            oldBytes = readAll(old);
            write = [&] {
                // append reports failure by throwing, so the message is caught here to give the
                // same result as the other writers: text on failure, empty on success.
                try {
                    DownloadList::append(old, QStringLiteral("第2集"),
                                         QStringLiteral("http://a.example/2.mp4"));
                    return QString();
                } catch (const Failure& f) {
                    return f.message();
                }
            };
            // Exactly one line may follow the old bytes. A line left over from the failed first
            // attempt would appear as a duplicate and break the comparison.
            checkWritten = [&] { QCOMPARE(readAll(old), oldBytes + "第2集@http://a.example/2.mp4\r\n"); };
        }
        // Without this, an old file that was never made would read as empty before and after, and
        // the comparison below would pass for nothing.
        QVERIFY(!oldBytes.isEmpty());

        // Filling waits until here because the preparation above needs room to write the old file.
        QVERIFY(fullDisk.fill());
        const QString said = write();
        QVERIFY2(said.contains(QStringLiteral("磁盘空间不足")), qPrintable(said));
        QCOMPARE(readAll(old), oldBytes);
        // Nothing half-written stays beside it.
        QCOMPARE(
            QDir(QFileInfo(old).absolutePath())
                .entryList({QFileInfo(old).fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
            QStringList());

        fullDisk.release();
        // The same objects write again, which shows that a failed attempt doesn't leave them
        // unable to save later.
        const QString again = write();
        QVERIFY2(again.isEmpty(), qPrintable(again));
        checkWritten();
    }

    // A link at the final path is not followed: the file it points to stays as it was.
    void linkAtThePathIsRefused() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeAll(target, "precious"));
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QVERIFY(QFile::link(target, path));
        QString reason;
        QVERIFY(!SafeFile::write(path, "{}", &reason));
        QVERIFY2(reason.contains(QStringLiteral("符号链接")), qPrintable(reason));
        Configuration config(path);
        // The same refusal has to reach a caller that saves through Configuration, not just one
        // that calls SafeFile directly.
        QVERIFY(!config.save());
        QCOMPARE(readAll(target), QByteArray("precious"));
        // The link must survive too: replacing it with a plain file would leave the target whole
        // and still be wrong here.
        QVERIFY(QFileInfo(path).isSymLink());
    }

    // Only temporaries of the named file, of this user's and whole, go.
    void leftoversOfOurOwnGo() {
        QTemporaryDir dir;
        const QDir d(dir.path());
        // The shape that goes is the file's name, a dot and six letters.
        const QStringList stale = {QStringLiteral("config.json.AbCdEf"),
                                   QStringLiteral("config.json.zzzzzz")};
        // Each name misses that shape in one way: no suffix, three letters, seven letters, another
        // file's name, a longer name that merely ends in config.json, and a suffix with a hyphen
        // and a digit.
        const QStringList kept = {
            QStringLiteral("config.json"),         QStringLiteral("config.json.abc"),
            QStringLiteral("config.json.AbCdEfG"), QStringLiteral("other.json.AbCdEf"),
            QStringLiteral("xconfig.json.AbCdEf"), QStringLiteral("config.json.broken-1")};
        for (const QString& name : stale + kept)
            QVERIFY(writeAll(d.filePath(name), "x"));
        // Not files: a folder and a link of that name stay.
        QVERIFY(d.mkdir(QStringLiteral("config.json.Folder")));
        // Folder and LinkAb both have six letters, so their names fit and it is their kind alone
        // that keeps them.
        QVERIFY(QFile::link(d.filePath(QStringLiteral("config.json")),
                            d.filePath(QStringLiteral("config.json.LinkAb"))));

        QCOMPARE(SafeFile::removeLeftovers(dir.path(), QRegularExpression(QStringLiteral("config\\.json"))),
                 stale.size());
        QStringList left = d.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QStringList expected =
            kept + QStringList{QStringLiteral("config.json.Folder"), QStringLiteral("config.json.LinkAb")};
        // Both lists are sorted because the expected one is in the order written above, not in the
        // order the folder is listed.
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
    }

    // Player folders go when their player is gone; a live player's, a fresh empty one, and anything
    // not quite ours stay.
    void stalePlayerFoldersGo() {
        QTemporaryDir parent;
        const QDir p(parent.path());
        // Gives the path, or an empty string if the folder can't be made. The mode is set in a
        // separate step because mkdir alone leaves it to the process's umask.
        auto folder = [&p](const QString& name,
                           QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) {
            return p.mkdir(name) && QFile::setPermissions(p.filePath(name), mode) ? p.filePath(name)
                                                                                  : QString();
        };
        const QString dead = folder(QStringLiteral("lumora-mpv-Dead01"));
        QVERIFY(deadSocket(dead + QStringLiteral("/mpv.sock")));
        const QString oldEmpty = folder(QStringLiteral("lumora-mpv-Empty1"));
        // Age is what parts this empty folder from the fresh one below: this one is an hour old
        // and goes, the other was just made and stays.
        QVERIFY(makeOld(oldEmpty));

        const QString live = folder(QStringLiteral("lumora-mpv-Live01"));
        // The server must stay in scope until after the removal, since its listening is what makes
        // the folder count as live.
        QLocalServer server;
        QVERIFY(server.listen(live + QStringLiteral("/mpv.sock")));
        const QString freshEmpty = folder(QStringLiteral("lumora-mpv-Fresh1"));
        const QString crowded = folder(QStringLiteral("lumora-mpv-Crowd1"));
        QVERIFY(deadSocket(crowded + QStringLiteral("/mpv.sock")));
        // A dead socket alone would let the folder go; the extra file beside it is what must keep
        // it.
        QVERIFY(writeAll(crowded + QStringLiteral("/notes.txt"), "mine"));
        // Owner-only is the helper's default; here others may read and enter, and that difference
        // alone must keep the folder.
        const QString shared = folder(QStringLiteral("lumora-mpv-Share1"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
        QVERIFY(deadSocket(shared + QStringLiteral("/mpv.sock")));
        // Longer1 has seven characters after the prefix where the other folders have six, so the
        // name doesn't fit though the content does.
        const QString longer = folder(QStringLiteral("lumora-mpv-Longer1"));
        QVERIFY(deadSocket(longer + QStringLiteral("/mpv.sock")));
        for (const QString& f : {live, freshEmpty, crowded, shared, longer})
            QVERIFY(!f.isEmpty());
        QVERIFY(QFile::link(dead, p.filePath(QStringLiteral("lumora-mpv-Link01"))));

        // The two are the folder with the dead socket and the old empty one. The link to the dead
        // folder must be neither counted nor removed.
        QCOMPARE(PrivateFolder::removeStale(QStringLiteral("lumora-mpv-"), QStringLiteral("mpv.sock"),
                                            {parent.path()}),
                 2);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(oldEmpty));
        for (const QString& f : {live, freshEmpty, crowded, shared, longer})
            QVERIFY2(QFileInfo(f).isDir(), qPrintable(f));
        QVERIFY(QFileInfo(live + QStringLiteral("/mpv.sock")).exists());
        // Its target has been removed, so the link now dangles: exists() would say false, while
        // isSymLink() still sees the link itself.
        QVERIFY(QFileInfo(p.filePath(QStringLiteral("lumora-mpv-Link01"))).isSymLink());
    }
};

QTEST_GUILESS_MAIN(tst_SafeFile)
#include "tst_safefile.moc"
