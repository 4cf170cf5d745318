#include "base/Configuration.h"
#include "mainwindow/Leftovers.h"
#include "WindowHarness.h"
#include "jobs/Worker.h"

#include <QtTest>
#include <memory>

// What a start finds wrong with the user's files is said on the console, once each, in its own
// process: the endpoints and the settings are read once per run.
class tst_StartupNotes : public QObject {
    Q_OBJECT
private slots:
    void brokenFilesAreSaid() {
        TestSupport::WorkingFolder folder;
        UserPaths::Environment env = UserPaths::Environment::ofProcess();
        env.workingDir = env.programDir = folder.path();
        UserPaths::setCurrent(UserPaths::locate(env));
        QVERIFY(UserPaths::current().portable());
        folder.writeFile(QStringLiteral("user data/endpoints.json"), "{\"URL\": ");
        folder.writeFile(QStringLiteral("user data/rules"), "a file where the rules folder should be");
        folder.writeFile(QStringLiteral("user data/config.json"), "{\"user_name\": ");

        LoopbackServer server([](const ServedRequest&) { return ServedReply(); });
        QVERIFY(server.listen());
        TestSupport::WindowHarness h;
        h.open(server);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

        const auto once = [&h](const QString& start) { return h.console2().filter(start).size() == 1; };
        QTRY_VERIFY(once(QStringLiteral("接口地址文件")));
        QVERIFY(h.console2()
                    .filter(QStringLiteral("接口地址文件"))
                    .first()
                    .contains(QStringLiteral("不是有效的 JSON")));
        QTRY_VERIFY(once(QStringLiteral("规则文件夹")));
        QVERIFY(once(QStringLiteral("设置文件")));

        // The broken settings are kept aside and replaced: the next start has nothing to say.
        const QString settings = folder.path() + QStringLiteral("/user data/config.json");
        QCOMPARE(Configuration(settings).loadWarning(), QString());
        QCOMPARE(QDir(folder.path() + QStringLiteral("/user data"))
                     .entryList({QStringLiteral("config.json.broken-*")}, QDir::Files)
                     .size(),
                 1);
        h.close();
        QTRY_COMPARE(Worker::count(), 0);
    }

    // The temporaries killed writes left in each writer's folder go; the user's files beside them,
    // even with names like them, stay.
    void leftoversOfKilledWritesGo() {
        TestSupport::WorkingFolder folder;
        UserPaths::Environment env = UserPaths::Environment::ofProcess();
        env.workingDir = env.programDir = folder.path();
        UserPaths::setCurrent(UserPaths::locate(env));
        const QStringList stale = {QStringLiteral("user data/config.json.QwErTy"),
                                   QStringLiteral("user data/config.json.broken-20270101-101010.AbCdEf"),
                                   QStringLiteral("user data/rule-repository.json.XyZabc"),
                                   QStringLiteral("user data/rules/abc-0123abcd.json.ZZZZZZ")};
        const QStringList kept = {
            QStringLiteral("user data/config.json"), QStringLiteral("user data/rules/my rule.json.backup"),
            QStringLiteral("user data/rules/mine.json.AbCdEf"), QStringLiteral("user data/notes.txt.AbCdEf")};
        for (const QString& name : stale + kept)
            folder.writeFile(name, "{}");
        // Player folders elsewhere on the machine may count too.
        QVERIFY(Leftovers::removeStale() >= stale.size());
        for (const QString& name : stale)
            QVERIFY2(!QFileInfo::exists(folder.path() + QLatin1Char('/') + name), qPrintable(name));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(folder.path() + QLatin1Char('/') + name), qPrintable(name));
    }
};

LUMORA_GUI_TEST_MAIN(tst_StartupNotes)
#include "tst_startupnotes.moc"
