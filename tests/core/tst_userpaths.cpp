#include "base/Configuration.h"
#include "base/UserPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// A program folder bin/, its installed resource folder share/lumora, a working folder and a home.
struct Tree {
    QTemporaryDir root;
    QString path(const QString& relative) const { return root.filePath(relative); }
    void dir(const QString& relative) const { QDir().mkpath(path(relative)); }
    void file(const QString& relative, const QByteArray& content = "{}") const {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    UserPaths::Environment env() const {
        UserPaths::Environment e;
        e.workingDir = path(QStringLiteral("work"));
        e.programDir = path(QStringLiteral("bin"));
        e.shareFromProgram = QStringLiteral("../share/lumora");
        e.home = path(QStringLiteral("home"));
        return e;
    }
};

const QByteArray kShipped =
    "{\"first_open\": true, \"user_name\": \"\\u7528\\u6237\", \"anim_duration\": 600, "
    "\"curr_interface\": 1, \"player_vlc_path\": null, \"player_pot_path\": null, "
    "\"idm_path\": null, \"play_anim\": true, \"play_sound\": true, "
    "\"showClosingWarning\": false, \"checkUpdate\": true}";

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* s : list)
        out << QString::fromUtf8(s);
    return out;
}

} // namespace

class tst_UserPaths : public QObject {
    Q_OBJECT
private slots:
    // Where the program works from and where each kind of file goes. Folders in "layout" are created
    // under a temporary root; a name ending in "=file" is created as a file.
    void layout_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("xdg"); // config, data, cache; "" for unset
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("config"); // relative to the root, or as the program holds it
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<bool>("problem");

        const QStringList noXdg = {QString(), QString(), QString()};
        const QString ud = QStringLiteral("user data");
        QTest::newRow("build folder")
            << names({"bin/resource", "bin/user data", "work"}) << noXdg << QString::fromUtf8("bin") << true
            << ud << ud << QString::fromUtf8("user data/cache") << false;
        QTest::newRow("working folder wins")
            << names({"bin/resource", "bin/user data", "work/resource", "work/user data"}) << noXdg
            << QString::fromUtf8("work") << true << ud << ud << QString::fromUtf8("user data/cache") << false;
        QTest::newRow("installed") << names({"share/lumora/resource", "bin", "work"}) << noXdg
                                   << QString::fromUtf8("share/lumora") << false
                                   << QString::fromUtf8("home/.config/lumora")
                                   << QString::fromUtf8("home/.local/share/lumora")
                                   << QString::fromUtf8("home/.cache/lumora") << false;
        QTest::newRow("XDG variables")
            << names({"share/lumora/resource", "bin", "work"}) << names({"@x/c", "@x/d", "@x/k"})
            << QString::fromUtf8("share/lumora") << false << QString::fromUtf8("x/c/lumora")
            << QString::fromUtf8("x/d/lumora") << QString::fromUtf8("x/k/lumora") << false;
        QTest::newRow("relative XDG variables are ignored")
            << names({"share/lumora/resource", "bin", "work"}) << names({"c", "d", "k"})
            << QString::fromUtf8("share/lumora") << false << QString::fromUtf8("home/.config/lumora")
            << QString::fromUtf8("home/.local/share/lumora") << QString::fromUtf8("home/.cache/lumora")
            << false;
        QTest::newRow("user data is a file")
            << names({"bin/resource", "bin/user data=file", "work"}) << noXdg << QString::fromUtf8("bin")
            << false << QString::fromUtf8("home/.config/lumora")
            << QString::fromUtf8("home/.local/share/lumora") << QString::fromUtf8("home/.cache/lumora")
            << true;
        QTest::newRow("no resources anywhere: the working folder, as before")
            << names({"bin", "work/user data"}) << noXdg << QString::fromUtf8("work") << true << ud << ud
            << QString::fromUtf8("user data/cache") << false;
    }
    void layout() {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, xdg);
        QFETCH(QString, home);
        QFETCH(bool, portable);
        QFETCH(QString, config);
        QFETCH(QString, data);
        QFETCH(QString, cache);
        QFETCH(bool, problem);
        Tree t;
        for (const QString& entry : layout) {
            if (entry.endsWith(QStringLiteral("=file")))
                t.file(entry.chopped(5));
            else
                t.dir(entry);
        }
        UserPaths::Environment env = t.env();
        QString* vars[] = {&env.xdgConfigHome, &env.xdgDataHome, &env.xdgCacheHome};
        for (int i = 0; i < 3; ++i)
            *vars[i] = xdg[i].startsWith(QLatin1Char('@')) ? t.path(xdg[i].mid(1)) : xdg[i];

        const UserPaths p = UserPaths::locate(env);
        QCOMPARE(p.portable(), portable);
        QCOMPARE(QDir::cleanPath(p.resourceHome()), QDir::cleanPath(t.path(home)));
        const auto expected = [&](const QString& s) { return portable ? s : QDir::cleanPath(t.path(s)); };
        QCOMPARE(p.configDir(), expected(config));
        QCOMPARE(p.dataDir(), expected(data));
        QCOMPARE(p.cacheDir(), expected(cache));
        QCOMPARE(p.settingsFile(), p.configDir() + QStringLiteral("/config.json"));
        QCOMPARE(p.endpointsFile(), p.configDir() + QStringLiteral("/endpoints.json"));
        QCOMPARE(!p.problem().isEmpty(), problem);
        // Deciding writes nothing.
        QVERIFY(!QFileInfo::exists(t.path(QStringLiteral("home/.config"))));
    }

    // Without HOME the account's own home folder is used, never the root of the file system.
    void missingHomeUsesTheAccount() {
        Tree t;
        t.dir(QStringLiteral("share/lumora/resource"));
        UserPaths::Environment env = t.env();
        env.home.clear();
        const UserPaths p = UserPaths::locate(env);
        QVERIFY(!p.portable());
        QVERIFY(QDir::isAbsolutePath(p.configDir()));
        QVERIFY(p.configDir().endsWith(QStringLiteral("/.config/lumora")));
        QVERIFY(p.configDir() != QStringLiteral("/.config/lumora"));
    }

    // The shipped settings become the user's at the first start; later starts keep the user's own.
    void firstStartCopiesTheShippedSettings() {
        Tree t;
        t.dir(QStringLiteral("share/lumora/resource"));
        t.file(QStringLiteral("share/lumora/config.json"), kShipped);
        QFile::setPermissions(t.path(QStringLiteral("share/lumora/config.json")),
                              QFile::ReadOwner | QFile::ReadOther);
        UserPaths p = UserPaths::locate(t.env());
        QCOMPARE(p.shippedSettings(), t.path(QStringLiteral("share/lumora/config.json")));
        QVERIFY2(p.prepare(), qPrintable(p.problem()));
        for (const QString& dir : {p.configDir(), p.dataDir(), p.cacheDir()})
            QVERIFY(QFileInfo(dir).isDir());
        {
            Configuration c(p.settingsFile());
            QVERIFY2(c.loadWarning().isEmpty(), qPrintable(c.loadWarning()));
            QVERIFY(c.first_open);
            c.first_open = false;
            c.user_name = QStringLiteral("小明");
            QString error;
            QVERIFY2(c.save(&error), qPrintable(error));
        }
        UserPaths again = UserPaths::locate(t.env());
        QVERIFY(again.prepare());
        Configuration c(again.settingsFile());
        QVERIFY(!c.first_open);
        QCOMPARE(c.user_name, QStringLiteral("小明"));
        QVERIFY(!QFileInfo::exists(again.settingsFile() + QStringLiteral(".part")));
    }

    // A read-only copy of the program brings the user's settings along into the personal folder.
    void readOnlyUserDataSeedsTheSettings() {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        Tree t;
        t.dir(QStringLiteral("bin/resource"));
        t.file(QStringLiteral("bin/user data/config.json"), kShipped);
        QFile::setPermissions(t.path(QStringLiteral("bin/user data")), QFile::ReadOwner | QFile::ExeOwner);
        UserPaths p = UserPaths::locate(t.env());
        QVERIFY(!p.portable());
        QCOMPARE(p.shippedSettings(), t.path(QStringLiteral("bin/user data/config.json")));
        QVERIFY(p.prepare());
        QVERIFY(QFileInfo::exists(p.settingsFile()));
        QFile::setPermissions(t.path(QStringLiteral("bin/user data")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A personal folder where nothing can be created: a clear line, and nothing else touched.
    void unusableHomeIsReported() {
        Tree t;
        t.dir(QStringLiteral("share/lumora/resource"));
        t.file(QStringLiteral("share/lumora/config.json"), kShipped);
        t.file(QStringLiteral("blocked"), "a file, not a folder");
        UserPaths::Environment env = t.env();
        env.xdgConfigHome = t.path(QStringLiteral("blocked/config"));
        UserPaths p = UserPaths::locate(env);
        QVERIFY(!p.prepare());
        QVERIFY2(p.problem().contains(p.configDir()), qPrintable(p.problem()));
        QVERIFY(p.problem().contains(QStringLiteral("默认设置")));
        QFile blocked(t.path(QStringLiteral("blocked")));
        QVERIFY(blocked.open(QIODevice::ReadOnly));
        QCOMPARE(blocked.readAll(), QByteArray("a file, not a folder"));
        // The settings then load as built-in values and a save says why it failed.
        Configuration c(p.settingsFile());
        QVERIFY(c.first_open);
        QString error;
        QVERIFY(!c.save(&error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UserPaths)
#include "tst_userpaths.moc"
