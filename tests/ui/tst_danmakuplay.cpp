// The comments as the user meets them: an episode clicked in the window plays in a stand-in mpv, and
// the comments of the demo's comment service reach it as a subtitle track over its IPC; off, nothing
// is asked; on the service's own address without the user's AppId and AppSecret it is said once; the
// secret goes into no other file, no log and no command line.
#include "DemoDanmaku.h"
#include "LoopbackServer.h"
#include "Site1Fixture.h"
#include "FakeMpv.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "base/Configuration.h"
#include "base/SecretStore.h"
#include "base/UserPaths.h"
#include "detail/EpisodeButton.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "playback/DanmakuHandOver.h"
#include "player/DanmakuClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>
#include <nlohmann/json.hpp>

namespace {
QMutex logMutex;
QString logged;
QtMessageHandler previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&logMutex);
        logged += QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message +
                  QLatin1Char('\n');
    }
    previousHandler(type, context, message);
}
} // namespace

class tst_DanmakuPlay : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Site1Fixture> site;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

    // The demo's comment service beside the stand-in site, behind one proxy.
    void openWindow(const QString& danmakuApi) {
        site = std::make_unique<Site1Fixture>();
        server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) {
            ServedReply reply;
            if (DemoDanmaku::serve(r, &reply))
                return reply;
            return site->reply(r);
        });
        QVERIFY(server->listen());
        NetContext net = TestSupport::netVia(*server);
        net.endpoints.DANMAKU_API = danmakuApi;
        h.open(net);
    }
    void playEpisode(int number) {
        h.openSeries(*site, 2131, {QStringLiteral("第1集"), QStringLiteral("第2集"), QStringLiteral("第3集")},
                     QStringLiteral("星屑少女的旅途"));
        QTRY_COMPARE(h.episodeButtons().size(), 3);
        QVERIFY(h.idle());
        QTest::mouseClick(h.episodeButton(number - 1), Qt::LeftButton);
    }
    // Every line the stand-in players wrote: their arguments, then each command they got.
    QVector<nlohmann::json> playerLog() const {
        QVector<nlohmann::json> out;
        const QDir dir(folder->path());
        for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        }
        return out;
    }
    QString subtitleAdded() const {
        for (const nlohmann::json& j : playerLog())
            if (j.contains("command") && j["command"].is_array() && j["command"].size() == 4 &&
                j["command"][0] == "sub-add" && j["command"][2] == "select" && j["command"][3] == "弹幕")
                return QString::fromStdString(j["command"][1].get<std::string>());
        return QString();
    }
    int requestsTo(const QByteArray& host) const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            n += r.host == host;
        return n;
    }
    QString readAll(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        qputenv("FAKE_PLAYER_MODE", "play");
        QVERIFY(TestSupport::FakeMpv::install(*folder));
        Configuration::getInstance()->player_vlc_path = std::nullopt;
        Configuration::getInstance()->play_on = false;
        // Everything the program logs, every category on, to look for the secret in.
        QLoggingCategory::setFilterRules(QStringLiteral("*=true\nqt.*=false"));
        previousHandler = qInstallMessageHandler(keepMessage);
    }
    void cleanup() {
        if (h.window) {
            QVERIFY(h.idle());
            QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
            h.close();
        }
        for (const QString& name : QDir(folder->path()).entryList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(folder->path() + QLatin1Char('/') + name);
        Configuration::getInstance()->danmaku_enabled = true;
        Configuration::getInstance()->danmaku_app_id.clear();
    }
    void cleanupTestCase() {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    // Click → the player starts → the episode's comments are written to the private folder and added
    // over the IPC, by the series' title and the episode's number.
    void playedEpisodeGetsItsComments() {
        openWindow(QStringLiteral("http://api.danmaku-demo.net"));
        playEpisode(2);
        QTRY_VERIFY_WITH_TIMEOUT(!subtitleAdded().isEmpty(), 20000);
        const QString file = subtitleAdded();
        QCOMPARE(QFileInfo(file).fileName(),
                 QStringLiteral("danmaku-%1.ass").arg(DemoDanmaku::episodeId(2131, 2)));
        QVERIFY(readAll(file).contains(QStringLiteral("欢迎来到 星屑少女的旅途 第2集")));
        QTRY_VERIFY(!h.console2()
                         .filter(QRegularExpression(QStringLiteral("^弹幕（第2集）：已载入 \\d+ 条$")))
                         .isEmpty());
        // Not on the command line: the player starts as fast as without.
        QVERIFY(playerLog().value(0)["argv"].dump().find(".ass") == std::string::npos);
    }

    // Off in the settings: played without, and the service is not asked.
    void offPlaysWithout() {
        Configuration::getInstance()->danmaku_enabled = false;
        openWindow(QStringLiteral("http://api.danmaku-demo.net"));
        playEpisode(1);
        QTRY_VERIFY_WITH_TIMEOUT(!playerLog().isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        QCOMPARE(subtitleAdded(), QString());
        QCOMPARE(requestsTo(DemoDanmaku::apiHost()), 0);
    }

    // The service's own address needs the user's AppId and AppSecret: without them it is said once,
    // however many episodes play, and nothing is asked.
    void defaultServiceWithoutCredentialsSaysOnce() {
        openWindow(QStringLiteral("https://api.dandanplay.net"));
        playEpisode(1);
        QTRY_VERIFY(h.console2().contains(DanmakuHandOver::needsCredentials()));
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        QTest::mouseClick(h.episodeButton(1), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        QVERIFY(h.idle());
        QCOMPARE(h.console2().count(DanmakuHandOver::needsCredentials()), 1);
        QCOMPARE(requestsTo("api.dandanplay.net"), 0);
        QCOMPARE(subtitleAdded(), QString());
    }

    // The secret signs the requests and appears in no file but its own, no log and no command line.
    void secretStaysInItsStore() {
        const QString secret = QStringLiteral("user-secret-7f3a9c");
        bool written = false;
        SecretStore::write(DanmakuHandOver::secretKind(), secret, this,
                           [&written](bool ok, bool) { written = ok; });
        QTRY_VERIFY(written);
        Configuration::getInstance()->danmaku_app_id = QStringLiteral("user-app");
        openWindow(QStringLiteral("http://api.danmaku-demo.net"));
        playEpisode(3);
        QTRY_VERIFY_WITH_TIMEOUT(!subtitleAdded().isEmpty(), 20000);
        QVERIFY(h.idle());
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);

        int signedRequests = 0;
        for (const ServedRequest& r : server->requests()) {
            if (r.host != DemoDanmaku::apiHost())
                continue;
            QCOMPARE(r.header("X-Signature"),
                     DanmakuClient::signature("user-app", r.header("X-Timestamp").toLongLong(), r.path,
                                              secret.toUtf8()));
            ++signedRequests;
        }
        QVERIFY(signedRequests >= 2);
        {
            QMutexLocker lock(&logMutex);
            QVERIFY(!logged.isEmpty());
            QVERIFY(!logged.contains(secret));
        }
        for (const nlohmann::json& j : playerLog())
            QVERIFY(j.dump().find(secret.toStdString()) == std::string::npos);
        QVERIFY(!h.console1().join(QLatin1Char('\n')).contains(secret));
        QVERIFY(!h.console2().join(QLatin1Char('\n')).contains(secret));
        const QString own =
            QFileInfo(SecretStore::filePath(DanmakuHandOver::secretKind())).canonicalFilePath();
        QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int looked = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).canonicalFilePath() == own)
                continue;
            ++looked;
            QVERIFY2(!readAll(path).contains(secret), qPrintable(path));
        }
        QVERIFY(looked > 3);
        bool forgotten = false;
        SecretStore::forget(DanmakuHandOver::secretKind(), this, [&forgotten](bool ok) { forgotten = ok; });
        QTRY_VERIFY(forgotten);
    }
};

QTEST_MAIN(tst_DanmakuPlay)
#include "tst_danmakuplay.moc"
