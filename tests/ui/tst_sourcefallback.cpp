#include "base/Configuration.h"
#include "FakeMpv.h"
#include "LoopbackServer.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "base/UserPaths.h"
#include "detail/EpisodeButton.h"
#include "detail/SourceSwitch.h"
#include "detail/SourceSwitchDialog.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QCheckBox>
#include <QDir>
#include <QMutex>
#include <QPushButton>
#include <QtTest>
#include <nlohmann/json.hpp>

namespace {

// Every page read starts the extraction helper, slow under the sanitizers.
constexpr int kFlowMs = 30000;

const QString kTitle = QStringLiteral("示例番剧");

// Two sites of one shape, each carrying the same series with three episodes under names of its own
// ("第01集" on one, "第1集" on the other). An episode can be made to fail on either.
class TwoSites {
public:
    enum class Episode { Plays, PageFails, NoVideo };

    TwoSites() : m_server([this](const ServedRequest& r) { return reply(r); }) {}
    bool listen() { return m_server.listen(); }
    const LoopbackServer& server() const { return m_server; }
    void set(const QByteArray& host, int episode, Episode how) {
        QMutexLocker lock(&m_mutex);
        m_broken[host + '/' + QByteArray::number(episode)] = how;
    }
    int requestsTo(const QByteArray& host) const {
        int n = 0;
        for (const ServedRequest& r : m_server.requests())
            n += r.host == host;
        return n;
    }
    static QByteArray video(const QByteArray& host, int episode) {
        return "http://" + host + "/video/" + QByteArray::number(episode) + ".mp4";
    }

    static inline const QByteArray jia = "www.jia-anime.net";
    static inline const QByteArray yi = "www.yi-anime.net";

private:
    static QByteArray page(const QByteArray& body) {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
    }
    static QByteArray episodeName(const QByteArray& host, int n) {
        return (host == jia ? QStringLiteral("第%1集").arg(n, 2, 10, QLatin1Char('0'))
                            : QStringLiteral("第%1集").arg(n))
            .toUtf8();
    }
    ServedReply reply(const ServedRequest& r) {
        if (r.host != jia && r.host != yi)
            return ServedReply::notFound();
        const auto html = [](const QByteArray& body) {
            return ServedReply::text(page(body), "text/html; charset=utf-8");
        };
        if (r.path == "/search")
            return html("<ul class=\"search-list\"><li><h4><a href=\"/detail/1\">" + kTitle.toUtf8() +
                        "</a></h4></li></ul>");
        if (r.path == "/detail/1") {
            QByteArray list = "<div class=\"play-list\"><ul>";
            for (int n = 1; n <= 3; ++n)
                list += "<li><a href=\"/play/1-" + QByteArray::number(n) + ".html\">" +
                        episodeName(r.host, n) + "</a></li>";
            return html(list + "</ul></div>");
        }
        if (r.path.startsWith("/play/1-")) {
            const int n = r.path.mid(8, 1).toInt();
            Episode how = Episode::Plays;
            {
                QMutexLocker lock(&m_mutex);
                how = m_broken.value(r.host + '/' + QByteArray::number(n), Episode::Plays);
            }
            if (how == Episode::PageFails)
                return ServedReply::notFound();
            if (how == Episode::NoVideo)
                return html("<div class=\"player\">本集暂无</div>");
            return html("<video src=\"" + video(r.host, n) + "\" controls></video>");
        }
        return ServedReply::notFound();
    }

    QMutex m_mutex;
    QHash<QByteArray, Episode> m_broken;
    LoopbackServer m_server;
};

QByteArray ruleFor(const QByteArray& host, const QString& name) {
    const std::string origin = "http://" + host.toStdString() + "/";
    const nlohmann::json rule = {{"api", "1"},
                                 {"type", "anime"},
                                 {"name", name.toStdString()},
                                 {"version", "1.0"},
                                 {"baseURL", origin},
                                 {"searchURL", origin + "search?wd=@keyword"},
                                 {"searchList", "//ul[@class='search-list']/li"},
                                 {"searchName", "//h4/a"},
                                 {"searchResult", "//h4/a"},
                                 {"chapterRoads", "//div[@class='play-list']/ul"},
                                 {"chapterResult", "//li/a"}};
    return QByteArray::fromStdString(rule.dump());
}

} // namespace

// Another source when one fails: two rule sources of the test's own carry the same series; an
// episode one cannot play comes from the other by itself, and "换源" opens the other at the episode.
class tst_SourceFallback : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TwoSites> sites;
    TestSupport::WindowHarness h;
    QString mpv;

    // The addresses the stand-in players were started on, in order; with appendedTo, what the one
    // started on that address was asked to append.
    QStringList played(const QString& appendedTo = QString(), QStringList* appended = nullptr) const {
        QStringList out;
        if (appended)
            appended->clear();
        const QDir dir(folder->path());
        for (const QString& name :
             dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QString address;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const nlohmann::json j = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (j.contains("argv") && !j["argv"].empty())
                    out << (address = QString::fromStdString(j["argv"].back().get<std::string>()));
                else if (appended && address == appendedTo && j.contains("command") &&
                         j["command"][0] == "loadfile")
                    *appended << QString::fromStdString(j["command"][1].get<std::string>());
            }
        }
        return out;
    }
    int number(const QString& source) const { return h.sources().numberOf(source); }
    // The series page of source, its buttons shown.
    void openOn(const QString& source) {
        h.comboSelectInterface()->setCurrentIndex(number(source) - 1);
        SearchItem item;
        item.url =
            QStringLiteral("http://%1/detail/1")
                .arg(QString::fromLatin1(source == QStringLiteral("甲站") ? TwoSites::jia : TwoSites::yi));
        item.title = kTitle;
        h.openSeries(item);
        QTRY_VERIFY_WITH_TIMEOUT(h.episodeButtons().size() == 3 && h.episodeButtons()[2], kFlowMs);
        QVERIFY(h.idle());
    }
    void click(int episode) { QTest::mouseClick(h.episodeButtons()[episode - 1].data(), Qt::LeftButton); }
    QString console2() const { return h.console2().join(QLatin1Char('\n')); }
    // The "换源" dialog on screen, if any.
    SourceSwitchDialog* shownDialog() const {
        for (SourceSwitchDialog* dialog : h.mainWindow()->findChildren<SourceSwitchDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        folder->writeFile(QStringLiteral("user data/rules/jia.json"),
                          ruleFor(TwoSites::jia, QStringLiteral("甲站")));
        folder->writeFile(QStringLiteral("user data/rules/yi.json"),
                          ruleFor(TwoSites::yi, QStringLiteral("乙站")));
        QVERIFY(TestSupport::FakeMpv::install(*folder));
        mpv = Configuration::getInstance()->player_pot_path.value_or(QString());
        qputenv("FAKE_PLAYER_MODE", "play");
    }
    void init() {
        Configuration* config = Configuration::getInstance();
        config->player_pot_path = mpv;
        config->player_vlc_path = std::nullopt;
        config->play_on = false;
        config->auto_switch_source = true;
        sites = std::make_unique<TwoSites>();
        QVERIFY(sites->listen());
        h.open(sites->server(), 5);
        QVERIFY(number(QStringLiteral("甲站")) > 0 && number(QStringLiteral("乙站")) > 0);
    }
    void cleanup() {
        QVERIFY(h.idle());
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kFlowMs);
        h.close();
        sites.reset();
        qunsetenv("FAKE_PLAYER_ON");
        qunsetenv("FAKE_PLAYER_WAIT_NEXT");
        for (const QString& name : QDir(folder->path()).entryList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(folder->path() + QLatin1Char('/') + name);
        // What one test watched and chose stays out of the next.
        QDir data(UserPaths::current().dataDir());
        for (const QString& name : data.entryList({QStringLiteral("lumora.db*")}, QDir::Files))
            data.remove(name);
    }

    // Each way an episode cannot be played from its source: the other source's episode of the same
    // number plays by itself, and play on goes on along the source that played.
    void playsFromTheOtherByItself_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<QByteArray>("playerOn");
        QTest::newRow("page fails") << int(TwoSites::Episode::PageFails) << QByteArray();
        QTest::newRow("no video on the page") << int(TwoSites::Episode::NoVideo) << QByteArray();
        QTest::newRow("player makes no progress")
            << int(TwoSites::Episode::Plays) << TwoSites::video(TwoSites::jia, 2) + " unplayable";
    }
    void playsFromTheOtherByItself() {
        QFETCH(int, how);
        QFETCH(QByteArray, playerOn);
        if (!playerOn.isEmpty())
            qputenv("FAKE_PLAYER_ON", playerOn);
        qputenv("FAKE_PLAYER_WAIT_NEXT", "1");
        Configuration::getInstance()->play_on = true;
        sites->set(TwoSites::jia, 2, TwoSites::Episode(how));
        openOn(QStringLiteral("甲站"));
        click(2);
        QTRY_VERIFY_WITH_TIMEOUT(played().contains(QString::fromLatin1(TwoSites::video(TwoSites::yi, 2))),
                                 kFlowMs);
        QVERIFY2(console2().contains(QStringLiteral("第02集 在「甲站」无法播放，改从「乙站」播放")),
                 qPrintable(console2()));
        // The next episode is queued from the source that played.
        QStringList appended;
        const QString there = QString::fromLatin1(TwoSites::video(TwoSites::yi, 2));
        QTRY_VERIFY_WITH_TIMEOUT((played(there, &appended), !appended.isEmpty()), kFlowMs);
        QCOMPARE(appended, QStringList{QString::fromLatin1(TwoSites::video(TwoSites::yi, 3))});
    }

    void noneCanPlayIt() {
        sites->set(TwoSites::jia, 2, TwoSites::Episode::PageFails);
        sites->set(TwoSites::yi, 2, TwoSites::Episode::NoVideo);
        openOn(QStringLiteral("甲站"));
        click(2);
        QTRY_VERIFY_WITH_TIMEOUT(
            h.console2().contains(
                QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！（另外 1 个接口也无法播放）")),
            kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(played().isEmpty());
    }

    // Switched off, a failure is only said, and no other source is asked.
    void switchedOff() {
        Configuration::getInstance()->auto_switch_source = false;
        sites->set(TwoSites::jia, 2, TwoSites::Episode::PageFails);
        openOn(QStringLiteral("甲站"));
        click(2);
        QTRY_VERIFY_WITH_TIMEOUT(
            h.console2().contains(QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！")), kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(sites->requestsTo(TwoSites::yi), 0);
        QVERIFY(played().isEmpty());
    }

    // "换源" lists both, the current one marked, and opens the other at the same episode; the series
    // then opens there, and the sources are not searched again.
    void switchByHand() {
        openOn(QStringLiteral("甲站"));
        click(3);
        QTRY_COMPARE_WITH_TIMEOUT(played().size(), 1, kFlowMs);
        QPushButton* button =
            h.find<QPushButton>(QStringLiteral("btnSwitchSource"), TestSupport::Page::Detail);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(shownDialog());
        SourceSwitchDialog* dialog = shownDialog();
        QVERIFY(dialog->checkAutomatic->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->rows(),
                                  (QStringList{QStringLiteral("甲站（当前）  共3集  最新：第03集"),
                                               QStringLiteral("乙站  共3集  最新：第3集")}),
                                  kFlowMs);
        QVERIFY(h.idle());
        const int searches = sites->requestsTo(TwoSites::yi);
        dialog->chooseRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(h.episodes().value(1).first == QStringLiteral("第1集") &&
                                     h.episodeButtons().size() == 3 && h.episodeButtons()[2],
                                 kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(h.episodeButtons()[2]->isContinueHere());
        QVERIFY(!h.episodeButtons()[0]->isContinueHere());

        // Back on the first source's series: it opens where it was switched to.
        openOn(QStringLiteral("甲站"));
        QCOMPARE(h.episodes().value(1).first, QStringLiteral("第1集"));
        QVERIFY(console2().contains(QStringLiteral("「示例番剧」上次换到了「乙站」，从那里打开")));

        // The list is kept: asked again, it shows at once, the other source now marked.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(shownDialog() && shownDialog() != dialog);
        dialog = shownDialog();
        QCOMPARE(dialog->rows(), (QStringList{QStringLiteral("甲站  共3集  最新：第03集"),
                                              QStringLiteral("乙站（当前）  共3集  最新：第3集")}));
        // The series page was read again, the search was not.
        QCOMPARE(sites->requestsTo(TwoSites::yi), searches + 2);
        dialog->reject();

        // The choice outlives the window.
        QVERIFY(h.idle());
        h.close();
        h.open(sites->server(), 5);
        QTRY_VERIFY(h.sourceChoicesRead());
        openOn(QStringLiteral("甲站"));
        QCOMPARE(h.episodes().value(1).first, QStringLiteral("第1集"));
    }
};

LUMORA_GUI_TEST_MAIN(tst_SourceFallback)
#include "tst_sourcefallback.moc"
