#include "base/Configuration.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), qint64(content.size()));
}

QStringList backups(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({QStringLiteral("config.json.broken-*")}, QDir::Files);
}

const QByteArray kComplete =
    R"({"first_open": false, "user_name": "a", "anim_duration": 600, "curr_interface": 1, )"
    R"("player_vlc_path": null, "player_pot_path": null, "idm_path": null, "play_anim": true, )"
    R"("play_sound": true, "showClosingWarning": false, "checkUpdate": true})";

// What a save of the built-in values writes.
const QByteArray kDefaultsLine =
    R"({"first_open": true, "user_name": "\u7528\u6237", "anim_duration": 600, "curr_interface": 1, )"
    R"("player_vlc_path": null, "player_pot_path": null, "idm_path": null, "play_anim": true, )"
    R"("play_sound": true, "showClosingWarning": false, "checkUpdate": true})";

// What a broken file is replaced with: the built-in values, past the first start.
const QByteArray kRepairedLine =
    QByteArray(kDefaultsLine).replace(R"("first_open": true)", R"("first_open": false)");

} // namespace

class TestConfiguration : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readsFields();
    void savesAssignedFields();
    void brokenFile_data();
    void brokenFile();
    void saveFailure_data();
    void saveFailure();
    void saveCreatesFolder_data();
    void saveCreatesFolder();
    void shippedFile();
    void oneInstanceAcrossThreads();
    void laterSwitches_data();
    void laterSwitches();
    void announcesWhatChanged();
};

// A clean file loads without a warning and a save writes it back as one line, in the order read.
void TestConfiguration::roundTrip_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("own order, unknown key in place, false duration, null and empty paths")
        << QByteArray(
               R"({"checkUpdate": false, "user_name": "小明", "extra": {"a": [1, 2.5, "x", -3], "b": null, )"
               R"("c": {}}, "first_open": false, "anim_duration": false, "curr_interface": 2, )"
               R"("player_pot_path": "", "player_vlc_path": null, "idm_path": "C:\\IDM\\IDMan.exe", )"
               R"("play_anim": false, "play_sound": true, "showClosingWarning": true})")
        << QByteArray(
               R"({"checkUpdate": false, "user_name": "\u5c0f\u660e", "extra": {"a": [1, 2.5, "x", -3], )"
               R"("b": null, "c": {}}, "first_open": false, "anim_duration": 0, "curr_interface": 2, )"
               R"("player_pot_path": "", "player_vlc_path": null, "idm_path": "C:\\IDM\\IDMan.exe", )"
               R"("play_anim": false, "play_sound": true, "showClosingWarning": true})");

    QTest::newRow("several indented lines, true duration")
        << QByteArray(
               "{\n    \"first_open\": true,\n    \"user_name\": \"Bob\",\n    \"anim_duration\": true,\n"
               "    \"curr_interface\": 1,\n    \"player_pot_path\": \"/usr/bin/mpv\",\n"
               "    \"player_vlc_path\": \"/usr/bin/vlc\",\n    \"idm_path\": null,\n    \"play_anim\": "
               "true,\n"
               "    \"play_sound\": false,\n    \"showClosingWarning\": false,\n    \"checkUpdate\": true,\n"
               "    \"list\": [\n        true,\n        false\n    ]\n}\n")
        << QByteArray(
               R"({"first_open": true, "user_name": "Bob", "anim_duration": 1, "curr_interface": 1, )"
               R"("player_pot_path": "/usr/bin/mpv", "player_vlc_path": "/usr/bin/vlc", "idm_path": null, )"
               R"("play_anim": true, "play_sound": false, "showClosingWarning": false, "checkUpdate": true, )"
               R"("list": [true, false]})");

    QTest::newRow("escapes: short forms, controls, DEL, beyond U+FFFF, in keys too")
        << QByteArray(
               R"({"first_open": true, "user_name": "q\"b\\s/\b\f\n\r\t\u0001\u007f é😀", )"
               R"("anim_duration": 250, "curr_interface": 2, "player_pot_path": null, "player_vlc_path": null, )"
               R"("idm_path": null, "play_anim": true, "play_sound": true, "showClosingWarning": false, )"
               R"("checkUpdate": true, "ключ": "\u00ff"})")
        << QByteArray(
               R"({"first_open": true, "user_name": "q\"b\\s/\b\f\n\r\t\u0001\u007f \u00e9\ud83d\ude00", )"
               R"("anim_duration": 250, "curr_interface": 2, "player_pot_path": null, "player_vlc_path": null, )"
               R"("idm_path": null, "play_anim": true, "play_sound": true, "showClosingWarning": false, )"
               R"("checkUpdate": true, "\u043a\u043b\u044e\u0447": "\u00ff"})");
}

void TestConfiguration::roundTrip() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(path, input);

    Configuration config(path);
    QCOMPARE(config.loadWarning(), QString());
    QString error;
    QVERIFY2(config.save(&error), qPrintable(error));
    QCOMPARE(readAll(path), expected);

    // What was written reads back to the same values and the same bytes.
    Configuration again(path);
    QCOMPARE(again.loadWarning(), QString());
    QCOMPARE(again.user_name, config.user_name);
    QVERIFY(again.save());
    QCOMPARE(readAll(path), expected);
    QVERIFY(backups(dir).isEmpty());
}

void TestConfiguration::readsFields() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(
        path,
        R"({"first_open": false, "user_name": "\u5c0f\u660e", "anim_duration": false, )"
        R"("curr_interface": 2, "player_pot_path": "", "player_vlc_path": null, "idm_path": "/opt/idm", )"
        R"("play_anim": false, "play_sound": false, "showClosingWarning": true, "checkUpdate": false})");
    const Configuration c(path);
    QCOMPARE(c.loadWarning(), QString());
    QCOMPARE(c.first_open, false);
    QCOMPARE(c.user_name, QStringLiteral("小明"));
    QCOMPARE(c.anim_duration, 0);
    QCOMPARE(c.curr_interface, 2);
    QVERIFY(c.player_pot_path.has_value());
    QCOMPARE(*c.player_pot_path, QString());
    QVERIFY(!c.player_vlc_path.has_value());
    QCOMPARE(c.idm_path, std::optional<QString>(QStringLiteral("/opt/idm")));
    QCOMPARE(c.play_anim, false);
    QCOMPARE(c.play_sound, false);
    QCOMPARE(c.showClosingWarning, true);
    QCOMPARE(c.checkUpdate, false);
}

// Assignments reach the file on save, each under its own key, without moving any key.
void TestConfiguration::savesAssignedFields() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(path, kComplete);
    Configuration c(path);
    c.first_open = true;
    c.user_name = QStringLiteral("小明");
    c.player_pot_path = QStringLiteral("/usr/bin/mpv");
    c.player_vlc_path = QString();
    c.idm_path = std::nullopt;
    c.play_sound = false;
    c.showClosingWarning = true;
    c.checkUpdate = false;
    QVERIFY(c.save());
    const QByteArray written = readAll(path);
    QCOMPARE(written,
             QByteArray(R"({"first_open": true, "user_name": "\u5c0f\u660e", "anim_duration": 600, )"
                        R"("curr_interface": 1, "player_vlc_path": "", "player_pot_path": "/usr/bin/mpv", )"
                        R"("idm_path": null, "play_anim": true, "play_sound": false, )"
                        R"("showClosingWarning": true, "checkUpdate": false})"));
    QVERIFY(written.contains(R"("\u5c0f\u660e")"));
}

// A file the program cannot use: it still starts, keeps what it can read, keeps the file aside once
// and says so.
void TestConfiguration::brokenFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("userName");   // expected after loading
    QTest::addColumn<QString>("mentions");   // in the warning
    QTest::addColumn<QByteArray>("inPlace"); // the file after the first load; null: none there

    const QByteArray defaultsLine = kRepairedLine;
    const QString byDefault = QStringLiteral("用户");

    QTest::newRow("missing") << false << QByteArray() << byDefault << QStringLiteral("未找到")
                             << QByteArray();
    QTest::newRow("empty") << true << QByteArray() << byDefault << QStringLiteral("JSON") << defaultsLine;
    QTest::newRow("cut short") << true << QByteArray(R"({"first_open": tru)") << byDefault
                               << QStringLiteral("JSON") << defaultsLine;
    QTest::newRow("array") << true << QByteArray("[1, 2]") << byDefault << QStringLiteral("JSON")
                           << defaultsLine;
    QTest::newRow("bad UTF-8") << true << QByteArray("{\"user_name\": \"\xff\xfe\"}") << byDefault
                               << QStringLiteral("JSON") << defaultsLine;

    // Found with the settings fuzz target: saving a file nested this deep overflowed the stack.
    const QByteArray deep =
        QByteArray(R"({"user_name": "a", "zzz": )") + QByteArray(100000, '[') + QByteArray(100000, ']') + '}';
    QTest::newRow("nested too deep") << true << deep << byDefault << QStringLiteral("嵌套过深")
                                     << defaultsLine;

    QByteArray wrongTypes = kComplete;
    wrongTypes.replace(R"("first_open": false)", R"("first_open": "no")");
    wrongTypes.replace(R"("curr_interface": 1)", R"("curr_interface": 1.5)");
    wrongTypes.replace(R"("anim_duration": 600)", R"("anim_duration": 10000000000)");
    wrongTypes.replace(R"("player_pot_path": null)", R"("player_pot_path": 7)");
    wrongTypes.replace(R"("player_vlc_path": null)", R"("player_vlc_path": [])");
    // Named in reading order, which puts the pot path before the vlc path.
    QTest::newRow("some keys of another type")
        << true << wrongTypes << QStringLiteral("a")
        << QStringLiteral("first_open、anim_duration、curr_interface、player_pot_path、player_vlc_path")
        << kComplete;

    QTest::newRow("keys missing, unknown key first")
        << true << QByteArray(R"({"zzz": [1], "user_name": "a", "play_sound": false})") << QStringLiteral("a")
        << QStringLiteral("first_open、anim_duration")
        << QByteArray(
               R"({"zzz": [1], "user_name": "a", "play_sound": false, "first_open": false, "anim_duration": 600, )"
               R"("curr_interface": 1, "player_vlc_path": null, "player_pot_path": null, "idm_path": null, )"
               R"("play_anim": true, "showClosingWarning": false, "checkUpdate": true})");
}

void TestConfiguration::brokenFile() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, userName);
    QFETCH(QString, mentions);
    QFETCH(QByteArray, inPlace);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    if (exists)
        writeAll(path, content);

    {
        Configuration c(path);
        QVERIFY2(c.loadWarning().contains(mentions), qPrintable(c.loadWarning()));
        QCOMPARE(c.user_name, userName);
        QVERIFY(!c.loadWarning().contains(QLatin1Char('\n')));
        // This start still asks as a first start does.
        QCOMPARE(c.first_open, true);
    }
    QCOMPARE(QFileInfo::exists(path), !inPlace.isNull());
    QCOMPARE(readAll(path), inPlace);

    // The next start finds a usable file: no warning, no first-run question, no second copy.
    const Configuration second(path);
    const QStringList kept = backups(dir);
    if (exists) {
        QCOMPARE(second.loadWarning(), QString());
        QCOMPARE(second.first_open, false);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(dir.filePath(kept.first())), content);
    } else {
        QVERIFY(second.loadWarning().contains(mentions));
        QVERIFY(kept.isEmpty());
        QVERIFY(Configuration(path).save());
        QCOMPARE(readAll(path), kDefaultsLine);
    }
}

void TestConfiguration::saveFailure_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("obstacle"); // made beforehand, in the way of the save
    QTest::addColumn<bool>("obstacleIsFolder");
    QTest::newRow("its folder is a file")
        << QStringLiteral("user data/config.json") << QStringLiteral("user data") << false;
    QTest::newRow("path is a folder")
        << QStringLiteral("config.json") << QStringLiteral("config.json") << true;
}

void TestConfiguration::saveFailure() {
    QFETCH(QString, relative);
    QFETCH(QString, obstacle);
    QFETCH(bool, obstacleIsFolder);
    QTemporaryDir dir;
    const QString path = dir.filePath(relative);
    const QString blocker = dir.filePath(obstacle);
    if (obstacleIsFolder)
        QVERIFY(QDir(dir.path()).mkdir(obstacle));
    else
        writeAll(blocker, "keep");

    Configuration c(path);
    QVERIFY(!c.loadWarning().isEmpty());
    QCOMPARE(c.anim_duration, 600);
    QString error = QStringLiteral("unchanged");
    QVERIFY(!c.save(&error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!c.save());
    QCOMPARE(QFileInfo(blocker).isDir(), obstacleIsFolder);
    if (!obstacleIsFolder)
        QCOMPARE(readAll(blocker), QByteArray("keep"));
}

// A program folder without "user data/" still gets its settings saved: the folders are made first.
void TestConfiguration::saveCreatesFolder_data() {
    QTest::addColumn<QString>("relative");
    QTest::newRow("user data missing") << Configuration::jsonPath;
    QTest::newRow("two folders missing") << QStringLiteral("portable/user data/config.json");
}

void TestConfiguration::saveCreatesFolder() {
    QFETCH(QString, relative);
    // Relative to the working folder, as the program gives it.
    TestSupport::WorkingFolder folder;
    QVERIFY(QDir(folder.path()).rmdir(QStringLiteral("user data")));

    Configuration c(relative);
    QVERIFY2(c.loadWarning().contains(QStringLiteral("未找到")), qPrintable(c.loadWarning()));
    QString error;
    QVERIFY2(c.save(&error), qPrintable(error));
    QCOMPARE(readAll(QDir(folder.path()).filePath(relative)), kDefaultsLine);
    QCOMPARE(Configuration(relative).loadWarning(), QString());
}

// The settings file shipped with the program is clean and already in the written form.
void TestConfiguration::shippedFile() {
    const QString source = qEnvironmentVariable("LUMORA_SOURCE_DIR");
    QVERIFY2(!source.isEmpty(), "LUMORA_SOURCE_DIR is not set (ctest sets it)");
    const QByteArray original = readAll(source + QStringLiteral("/user data/config.json"));
    QVERIFY(!original.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(path, original);

    Configuration c(path);
    QCOMPARE(c.loadWarning(), QString());
    QCOMPARE(c.first_open, true);
    QVERIFY(!c.player_pot_path && !c.player_vlc_path && !c.idm_path);
    QVERIFY(c.save());
    QCOMPARE(readAll(path), original);
}

void TestConfiguration::oneInstanceAcrossThreads() {
    TestSupport::WorkingFolder folder;
    QByteArray content = kComplete;
    folder.writeFile(Configuration::jsonPath,
                     content.replace(R"("user_name": "a")", R"("user_name": "shared")"));

    std::vector<Configuration*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Configuration::getInstance(); });
    for (auto& t : threads)
        t.join();

    Configuration* instance = Configuration::getInstance();
    for (Configuration* p : seen)
        QCOMPARE(p, instance);
    QCOMPARE(instance->path(), Configuration::jsonPath);
    QCOMPARE(instance->user_name, QStringLiteral("shared"));
}

// The switches that came after the first files: a file without one is complete and stays as it was.
void TestConfiguration::laterSwitches_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("tail"); // what follows "checkUpdate": true in the file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("assigned");
    QTest::addColumn<QByteArray>("savedTail");
    for (const char* name : {"record_history", "play_on", "check_follows", "check_rule_updates", "cut_ads"}) {
        const QByteArray key(name);
        const auto row = [&key](const char* rowName) -> QTestData& {
            return QTest::newRow((key + ": " + rowName).constData()) << key;
        };
        const auto t = [&key](const char* text) { return QByteArray(text).replace("%k", key); };
        row("missing stays missing") << QByteArray("}") << true << false << true << QByteArray("}");
        row("missing, turned off") << QByteArray("}") << true << false << false << t(", \"%k\": false}");
        row("kept in place") << t(", \"%k\": true, \"x\": 1}") << true << false << true
                             << t(", \"%k\": true, \"x\": 1}");
        row("off") << t(", \"%k\": false}") << false << false << false << t(", \"%k\": false}");
        row("wrong type") << t(", \"%k\": 0}") << true << true << true << t(", \"%k\": true}");
    }
}

void TestConfiguration::laterSwitches() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, tail);
    QFETCH(bool, loaded);
    QFETCH(bool, warned);
    QFETCH(bool, assigned);
    QFETCH(QByteArray, savedTail);
    QByteArray head = kDefaultsLine;
    head.chop(1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(path, head + tail);
    Configuration config(path);
    bool& field = key == "play_on"              ? config.play_on
                  : key == "check_follows"      ? config.check_follows
                  : key == "check_rule_updates" ? config.check_rule_updates
                  : key == "cut_ads"            ? config.cut_ads
                                                : config.record_history;
    QCOMPARE(field, loaded);
    QCOMPARE(config.loadWarning().contains(QLatin1String(key)), warned);
    field = assigned;
    QVERIFY(config.save());
    QCOMPARE(readAll(path), head + savedTail);
}

// A save tells the windows which settings it changed, each once; a failed save tells nothing.
void TestConfiguration::announcesWhatChanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    writeAll(path, kComplete);
    Configuration c(path);
    QSignalSpy spy(c.notifier(), &SettingsNotifier::changed);
    QVERIFY(c.save());
    QCOMPARE(spy.count(), 0);

    c.user_name = QStringLiteral("小明");
    c.record_history = false;
    c.player_vlc_path = QStringLiteral("/usr/bin/vlc");
    QVERIFY(c.save());
    QStringList keys;
    for (const QList<QVariant>& call : std::as_const(spy))
        keys << call.at(0).toString();
    QCOMPARE(keys, QStringLiteral("user_name player_vlc_path record_history").split(QLatin1Char(' ')));
    spy.clear();
    QVERIFY(c.save());
    QCOMPARE(spy.count(), 0);

    // The file's place taken by a folder: the change is not saved, so it is not announced either.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config.json")));
    c.use_anime_db = false;
    QVERIFY(!c.save());
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
