#include "FileMode.h"
#include "base/SecretStore.h"
#include "base/UserPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

// Run twice: with no session bus (the file) and, under with-keyring.sh, with a real Secret Service.
class TestSecretStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_notices;

    static bool keyring() { return qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING"); }

    std::optional<QString> readNow(const QString& kind) {
        std::optional<QString> got;
        SecretStore::read(kind, this, [&got](const QString& secret) { got = secret; });
        if (!QTest::qWaitFor([&got] { return got.has_value(); }, 20000))
            return std::nullopt;
        return got;
    }
    QPair<bool, bool> writeNow(const QString& kind, const QString& secret) {
        std::optional<QPair<bool, bool>> got;
        SecretStore::write(kind, secret, this, [&got](bool ok, bool inFile) { got = qMakePair(ok, inFile); });
        return QTest::qWaitFor([&got] { return got.has_value(); }, 20000) ? *got : qMakePair(false, false);
    }
    bool forgetNow(const QString& kind) {
        std::optional<bool> got;
        SecretStore::forget(kind, this, [&got](bool ok) { got = ok; });
        return QTest::qWaitFor([&got] { return got.has_value(); }, 20000) && *got;
    }
    // What the desktop's own tool finds under our attributes.
    static QString lookedUp(const QString& kind) {
        QProcess p;
        p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("application"),
                                                QStringLiteral("lumora"), QStringLiteral("kind"), kind});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("resource")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("user data")));
        UserPaths::Environment env;
        env.workingDir = m_dir.path();
        UserPaths::setCurrent(UserPaths::locate(env));
        QCOMPARE(SecretStore::filePath(QStringLiteral("t")), m_dir.filePath(QStringLiteral("user data/t")));
        SecretStore::setNotice([this](const QString& line) { m_notices << line; });
        if (!keyring())
            QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(QStringLiteral("missing")));
    }

    // Without a Secret Service the secret is a file of this user's alone, said once, read back, forgotten.
    void withoutServiceInFile() {
        if (keyring())
            QSKIP("the keyring run");
        const QString kind = QStringLiteral("file-token");
        const QString path = SecretStore::filePath(kind);
        QCOMPARE(writeNow(kind, QStringLiteral("s3cret-one")), qMakePair(true, true));
        QCOMPARE(TestSupport::fileMode(path), 0600);
        QCOMPARE(writeNow(kind, QStringLiteral("s3cret-two")), qMakePair(true, true));
        QCOMPARE(TestSupport::fileMode(path), 0600);
        QCOMPARE(readNow(kind), std::optional<QString>(QStringLiteral("s3cret-two")));
        QTRY_COMPARE(m_notices.size(), 1);
        QVERIFY(m_notices.first().contains(QDir::toNativeSeparators(path)));
        QVERIFY(!m_notices.first().contains(QStringLiteral("s3cret")));
        // Nothing else in the folder holds it (no temporary left behind).
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{kind});

        QVERIFY(forgetNow(kind));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readNow(kind), std::optional<QString>(QString()));
        QVERIFY(forgetNow(kind));
    }

    // A link standing at the file's place is neither followed on reading nor written through: the
    // write fails rather than put the secret where the link points.
    void linkNotFollowed() {
        if (keyring())
            QSKIP("the keyring run");
        const QString kind = QStringLiteral("linked");
        const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("theirs");
        f.close();
        QVERIFY(QFile::link(target, SecretStore::filePath(kind)));
        QCOMPARE(readNow(kind), std::optional<QString>(QString()));
        QCOMPARE(writeNow(kind, QStringLiteral("mine")), qMakePair(false, false));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("theirs"));
        QVERIFY(forgetNow(kind));
        QVERIFY(!QFileInfo(SecretStore::filePath(kind)).isSymLink());
        QVERIFY(QFile::exists(target));
    }

    // The Secret Service keeps it under application/kind, where the desktop's tools find it; an old
    // file copy goes, and reading finds either place.
    void withServiceInKeyring() {
        if (!keyring())
            QSKIP("needs with-keyring.sh");
        const QString kind = QStringLiteral("bangumi-token");
        const QString path = SecretStore::filePath(kind);
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old-file-secret");
        old.close();
        QCOMPARE(readNow(kind), std::optional<QString>(QStringLiteral("old-file-secret")));

        QCOMPARE(writeNow(kind, QStringLiteral("kept-in-keyring")), qMakePair(true, false));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(lookedUp(kind), QStringLiteral("kept-in-keyring"));
        QCOMPARE(readNow(kind), std::optional<QString>(QStringLiteral("kept-in-keyring")));
        // Another kind is another secret.
        QCOMPARE(readNow(QStringLiteral("dandanplay-secret")), std::optional<QString>(QString()));

        QVERIFY(forgetNow(kind));
        QCOMPARE(lookedUp(kind), QString());
        QCOMPARE(readNow(kind), std::optional<QString>(QString()));
        QCOMPARE(m_notices.size(), 1); // the old file, read once
    }

    void refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("secret");
        QTest::newRow("climbs out") << QStringLiteral("../escape") << QStringLiteral("x");
        QTest::newRow("a folder") << QStringLiteral("a/b") << QStringLiteral("x");
        QTest::newRow("empty kind") << QString() << QStringLiteral("x");
        QTest::newRow("empty secret") << QStringLiteral("fine") << QString();
    }
    void refused() {
        QFETCH(QString, kind);
        QFETCH(QString, secret);
        QCOMPARE(writeNow(kind, secret), qMakePair(false, false));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("escape"))));
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("user data"))).entryList(QDir::Files), QStringList());
    }

    // An answer for a receiver that is gone is dropped.
    void goneReceiverGetsNothing() {
        bool called = false;
        auto* receiver = new QObject;
        SecretStore::read(QStringLiteral("gone"), receiver, [&called](const QString&) { called = true; });
        delete receiver;
        QVERIFY(forgetNow(QStringLiteral("gone"))); // queued after the read: that one has run
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
