#include "DemoSites.h"
#include "rules/RuleTestForm.h"
#include "settings/SettingForm.h"
#include "LoopbackServer.h"
#include "ModalAnswer.h"
#include "ShownText.h"
#include "SwitchProbe.h"
#include "TestServer.h"
#include "WindowHarness.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/HtmlPage.h"
#include "rules/RuleBook.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {
// A whole rule run: every page read starts the extraction helper, slow under the sanitizers.
constexpr int kFlowMs = 30000;
// A run whose episode needs the page loader: Chromium starts slowly on a busy machine.
constexpr int kResolveMs = 180000;
} // namespace

// The rule tester of the settings window against the demo's third site: each step shown, failures
// shown as lines, broken rules refused before any request, and the import into the rules folder.
class tst_RuleTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    QByteArray shipped;
    RuleTestForm* form = nullptr;
    TestSupport::SwitchProbe probe;

    // The shipped rule with some fields changed.
    QString ruleText(const std::map<std::string, std::string>& changes) const {
        nlohmann::ordered_json rule = nlohmann::ordered_json::parse(shipped.toStdString());
        for (const auto& [key, value] : changes)
            rule[key] = value;
        return QString::fromStdString(rule.dump(2));
    }
    QString rulesFolder() const { return folder->path() + QStringLiteral("/user data/rules"); }
    QStringList selector() const { return h.selector(); }
    void runTest(const QString& rule, const QString& word) {
        form->txtRule->setPlainText(rule);
        form->txtWord->setText(word);
        QTest::mouseClick(form->btnStart, Qt::LeftButton);
    }
    QString lastStep() const { return form->steps().isEmpty() ? QString() : form->steps().constLast(); }
    QString importText(const QString& rule) {
        const int before = form->steps().size();
        form->txtRule->setPlainText(rule);
        QTest::mouseClick(form->btnImport, Qt::LeftButton);
        return form->steps().size() > before ? lastStep() : QString();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        shipped = TestSupport::portableWithDemoRule(*folder);
        QVERIFY(!shipped.isEmpty());
        // One more host that takes a request and never answers.
        server = std::make_unique<LoopbackServer>([](const ServedRequest& request) {
            if (request.host == "stall.example") {
                ServedReply reply;
                reply.stall = true;
                return reply;
            }
            return DemoSites::handle(request);
        });
        QVERIFY(server->listen());
        // A stall outlasts every wait below: only cancelling ends the stalled run in time.
        h.open(*server, 60);

        QTest::mouseClick(h.btnSetting(), Qt::LeftButton);
        SettingForm* settings = h.window->settingForm.get();
        QVERIFY(settings);
        QTest::mouseClick(settings->settingForm->btnRuleTest, Qt::LeftButton);
        form = h.window->ruleTest.get();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->windowTitle(), QStringLiteral("规则测试"));
        QVERIFY(form->txtSteps->isReadOnly());
    }
    void cleanupTestCase() {
        QTRY_COMPARE(Worker::count(), 0);
        h.close();
    }

    void everyStepShown() {
        runTest(QString::fromUtf8(shipped), QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->running(), kFlowMs);
        const QStringList steps = form->steps();
        const QString all = steps.join(QLatin1Char('\n'));
        QCOMPARE(steps.constLast(), QStringLiteral("测试完成"));
        QVERIFY2(
            steps.contains(QStringLiteral("请求：GET http://www.dm3-anime.net/search?wd=%E5%B0%91%E5%A5%B3")),
            qPrintable(all));
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("^回复：HTTP 200，[1-9][0-9]* 字节$"),
                                                 QRegularExpression::MultilineOption)),
                 qPrintable(all));
        QVERIFY2(steps.contains(QStringLiteral("解析：11 项结果，跳过 0 项")), qPrintable(all));
        QCOMPARE(
            steps.filter(QRegularExpression(QStringLiteral("^结果 \\d+：.+ — http://www\\.dm3-anime\\.net/")))
                .size(),
            11);
        QVERIFY2(steps.contains(QStringLiteral("线路：2 条")), qPrintable(all));
        QCOMPARE(steps.filter(QRegularExpression(QStringLiteral("^线路 \\d「.*」：\\d+ 集：.+"))).size(), 2);
        QVERIFY2(all.contains(QStringLiteral("视频地址：http://www.dm3-anime.net/video/")), qPrintable(all));
        // Nothing was saved.
        QCOMPARE(QDir(rulesFolder()).entryList(QDir::Files), QStringList{QStringLiteral("dm3-anime.json")});
    }

    // Before anything is sent: the levels the rule uses, what the program lacks, and each expression
    // in the form it is read in.
    void levelsAndExpressionsShown() {
        runTest(ruleText({{"api", "5"}, {"adBlocker", "true"}, {"deprecated", "true"}}),
                QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->running(), kFlowMs);
        const QStringList steps = form->steps();
        const QString all = steps.join(QLatin1Char('\n'));
        QVERIFY2(steps.first().startsWith(QStringLiteral("规则：演示三站（已停用）（版本 1.0）")),
                 qPrintable(all));
        for (const QString& line :
             {QStringLiteral("api 级别：5"), QStringLiteral("级别 5：adBlocker，去除视频流中插入的广告"),
              QStringLiteral("searchName 按 .//h4/a 读取"), QStringLiteral("searchImg 按 .//img/@src 读取")})
            QVERIFY2(steps.contains(line), qPrintable(all));
        QVERIFY2(steps.filter(QStringLiteral("缺少")).isEmpty(), qPrintable(all));
        // It loads and runs all the same.
        QCOMPARE(steps.constLast(), QStringLiteral("测试完成"));
    }

    // A JSON source: each request as it goes out, each path's matches and the variables read.
    void jsonSteps_data() {
        QTest::addColumn<QString>("listPath");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("last");
        QTest::newRow("whole run")
            << QStringLiteral("$.data.videos[*]")
            << QStringList{QStringLiteral("请求：GET http://api.dmjk-anime.net/api/videos/"
                                          "search?q=%E8%BE%89%E5%A4%9C&pageSize=20"),
                           QStringLiteral("listPath $.data.videos[*]：匹配 1 项"),
                           QStringLiteral("结果 1：辉夜大小姐 演示篇 — 2130"),
                           QStringLiteral("剧集请求：GET http://api.dmjk-anime.net/api/videos/2130"),
                           QStringLiteral("变量 slug = s2130-jk"),
                           QStringLiteral("roadsPath $.data.playSources[*]：匹配 2 项"),
                           QStringLiteral("线路：2 条"),
                           QStringLiteral("第一集：第01集 — http://www.dmjk-anime.net/video/"
                                          "s2130-jk/play?source=0&episode=0"),
                           QStringLiteral("视频地址：http://www.dm3-anime.net/video/sample-2.mp4")}
            << QStringLiteral("测试完成");
        QTest::newRow("a list path that matches nothing")
            << QStringLiteral("$.data.items[*]")
            << QStringList{QStringLiteral("listPath $.data.items[*]：匹配 0 项")}
            << QStringLiteral("失败：接口回复中没有结果（检查 listPath、namePath、sourcePath）");
    }
    void jsonSteps() {
        QFETCH(QString, listPath);
        QFETCH(QStringList, shown);
        QFETCH(QString, last);
        QFile file(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                       .filePath(QStringLiteral("tools/demo-sites/rules/dmjk-anime.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        nlohmann::ordered_json rule = nlohmann::ordered_json::parse(file.readAll().toStdString());
        rule["searchApiConfig"]["listPath"] = listPath.toStdString();
        runTest(QString::fromStdString(rule.dump(2)), QStringLiteral("辉夜"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->running(), kFlowMs);
        const QStringList steps = form->steps();
        for (const QString& line : shown)
            QVERIFY2(steps.contains(line),
                     qPrintable(line + QStringLiteral("\n---\n") + steps.join(QLatin1Char('\n'))));
        QCOMPARE(lastStep(), last);
        // The search reads no page: no XPath line is shown.
        QVERIFY(steps.filter(QStringLiteral("searchName")).isEmpty());
    }

    void nothingFound_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("xpath");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no result node") << "searchList"
                                        << "//ul[@class='none']/li"
                                        << "解析：0 项结果，跳过 0 项";
        QTest::newRow("nodes without a name") << "searchName"
                                              << "//h5/a"
                                              << "跳过 第 1 项：没有名称";
        // Written for a reading without the tbody that browsers put around a table's rows.
        QTest::newRow("table rows without tbody") << "searchList"
                                                  << "//table[@class='list']/tr"
                                                  << "提示：“//table[@class='list']/tr”中 table 下直接写 tr";
    }
    void nothingFound() {
        QFETCH(QString, key);
        QFETCH(QString, xpath);
        QFETCH(QString, shown);
        runTest(ruleText({{key.toStdString(), xpath.toStdString()}}), QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->running(), kFlowMs);
        const QStringList steps = form->steps();
        QVERIFY2(steps.filter(shown).size() == 1, qPrintable(steps.join(QLatin1Char('\n'))));
        QCOMPARE(steps.filter(QRegularExpression(QStringLiteral("^解析：0 项结果"))).size(), 1);
        QVERIFY2(lastStep().startsWith(QStringLiteral("失败：搜索页面中没有结果")), qPrintable(lastStep()));
    }

    void brokenRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("cut short") << QStringLiteral("{\"name\": \"坏规则\", \"searchURL\": ");
        QTest::newRow("xpath error") << ruleText({{"searchList", "//ul[@class="}});
        QTest::newRow("file address") << ruleText({{"searchURL", "file:///etc/passwd?@keyword"}});
        QTest::newRow("not base64") << QStringLiteral("这不是规则");
    }
    void brokenRefusedBeforeAnyRequest() {
        QFETCH(QString, text);
        QTRY_COMPARE(Worker::count(), 0);
        const int requests = server->requests().size();
        runTest(text, QStringLiteral("少女"));
        QVERIFY(!form->running());
        QCOMPARE(form->steps().size(), 1);
        QVERIFY2(lastStep().startsWith(QStringLiteral("规则有误：")), qPrintable(lastStep()));
        QVERIFY2(importText(text).startsWith(QStringLiteral("规则有误，未导入：")), qPrintable(lastStep()));
        QCOMPARE(Worker::count(), 0);
        QCOMPARE(server->requests().size(), requests);
        QCOMPARE(QDir(rulesFolder()).entryList(QDir::Files).size(), 1);
    }

#ifdef LUMORA_RESOLVE
    // A rule's user agent or referer that looks like a switch is refused before anything runs; one
    // with switches inside, spaces and quotes reaches the page loader as data. Either way the marker
    // program never runs and no process below this one carries the switch.
    void ruleValuesNeverBecomeSwitches_data() {
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("referer");
        QTest::addColumn<QString>("switchName");
        // The episode's address comes from the site, so the rows with a query have no place here.
        for (const TestSupport::SwitchProbe::Row& r : probe.rows())
            if (r.query.isEmpty())
                QTest::newRow(r.name) << r.userAgent << r.referer << r.switchName;
    }
    void ruleValuesNeverBecomeSwitches() {
        QFETCH(QString, userAgent);
        QFETCH(QString, referer);
        QFETCH(QString, switchName);
        QVERIFY(probe.isValid());
        probe.forget();
        // Beside the test the program's folder holds no page loader: this window is given it.
        RuleTestForm tester(TestSupport::netVia(*server, 60), QStringLiteral(LUMORA_RESOLVE), rulesFolder());
        tester.txtRule->setPlainText(
            ruleText({{"userAgent", userAgent.toStdString()}, {"referer", referer.toStdString()}}));
        // Only the series whose episodes build their address in script.
        tester.txtWord->setText(QStringLiteral("午后茶会"));
        probe.startWatching();
        QTest::mouseClick(tester.btnStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tester.running(), kResolveMs);
        probe.stopWatching();
        const QStringList steps = tester.steps();
        if (userAgent.startsWith(QLatin1Char('-')) || referer.startsWith(QLatin1Char('-'))) {
            QCOMPARE(steps.size(), 1);
            QVERIFY2(steps.constFirst().startsWith(QStringLiteral("规则有误：")) &&
                         steps.constFirst().contains(QStringLiteral("以“-”开头")),
                     qPrintable(steps.constFirst()));
        } else {
            QVERIFY2(steps.constLast() == QStringLiteral("测试完成") &&
                         steps.filter(QStringLiteral("视频地址：http://www.dm3-anime.net/video/")).size() ==
                             1,
                     qPrintable(steps.join(QLatin1Char('\n'))));
            QVERIFY(!probe.commandLinesOf(QStringLiteral("lumora-resolve")).isEmpty());
        }
        QVERIFY(!probe.ran());
        for (const QStringList& line : probe.commandLinesOf(QStringLiteral("lumora-resolve")))
            QCOMPARE(line.size(), 1);
        // As root the sandbox is off by the resolver's own choice, and Chromium says so to its helpers.
        if (switchName != QLatin1String("--no-sandbox") || geteuid() != 0)
            QVERIFY2(probe.argumentNamed(switchName).isEmpty(), qPrintable(probe.argumentNamed(switchName)));
    }
#endif

    // A second start ends the first run and shows only its own steps; closing the window ends a run.
    void startAgainOrCloseCancels() {
        const QString stalled = ruleText({{"searchURL", "http://stall.example/search?wd=@keyword"}});
        auto stalledRequestSeen = [this] {
            const QList<ServedRequest> requests = server->requests();
            return !requests.isEmpty() && requests.constLast().host == "stall.example";
        };
        server->clearRequests();
        runTest(stalled, QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(stalledRequestSeen(), kFlowMs);
        runTest(QString::fromUtf8(shipped), QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->running(), kFlowMs);
        QCOMPARE(lastStep(), QStringLiteral("测试完成"));
        QVERIFY(form->steps().filter(QStringLiteral("stall.example")).isEmpty());
        QVERIFY(form->steps().filter(QStringLiteral("失败")).isEmpty());

        server->clearRequests();
        runTest(stalled, QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(stalledRequestSeen(), kFlowMs);
        form->close();
        QVERIFY(!form->running());
        // Well before the stall limit of the request: the transfer ended with the window.
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kFlowMs);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    void chosenFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("boxStarts");
        const QByteArray longRule = ruleText({{"notes", std::string(12000, 'x')}}).toUtf8();
        QTest::newRow("rule") << shipped << QString() << QStringLiteral("{");
        QTest::newRow("long share text, shown as its JSON")
            << longRule.toBase64() << QString() << QStringLiteral("{\n  \"api\"");
        QTest::newRow("long line") << QByteArray(100000, 'x')
                                   << QStringLiteral("规则文件中有超过 16384 字的一行") << QString();
        QTest::newRow("over 1 MB") << QByteArray(1024 * 1024 + 1, '\n') << QStringLiteral("规则文件超过 1 MB")
                                   << QString();
    }
    void chosenFile() {
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        QFETCH(QString, boxStarts);
        folder->writeFile(QStringLiteral("chosen.json"), content);
        form->txtRule->setPlainText(QStringLiteral("之前的文本"));
        form->txtSteps->clear();
        TestSupport::answerFileDialog(folder->path() + QStringLiteral("/chosen.json"));
        QTest::mouseClick(form->btnChooseFile, Qt::LeftButton);
        if (said.isEmpty()) {
            QTRY_VERIFY(form->txtRule->toPlainText().startsWith(boxStarts));
            QVERIFY(form->steps().isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(lastStep().startsWith(said), kFlowMs);
            QCOMPARE(form->txtRule->toPlainText(), QStringLiteral("之前的文本"));
        }
    }

    void importNew() {
        // Pasted as it is shared: base64 of the JSON.
        const QByteArray json = ruleText({{"name", "测试规则"}, {"version", "1.0"}}).toUtf8();
        const QString said = importText(QString::fromLatin1(json.toBase64()));
        QCOMPARE(said, QStringLiteral("已导入规则“测试规则”（版本 1.0）"));
        QVERIFY(QFile::exists(rulesFolder() + QLatin1Char('/') +
                              RuleBook::fileNameFor(QStringLiteral("测试规则"))));
        QCOMPARE(selector(),
                 (QStringList{QStringLiteral("接口1"), QStringLiteral("接口2"), QStringLiteral("演示三站"),
                              QStringLiteral("测试规则"), QStringLiteral("全部接口")}));
    }

    void importNotNewer_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("same version") << "1.0";
        QTest::newRow("older") << "0.9";
    }
    void importNotNewer() {
        QFETCH(QString, version);
        const QString said = importText(ruleText({{"name", "测试规则"}, {"version", version.toStdString()}}));
        QCOMPARE(said,
                 QStringLiteral("未导入：已有同名规则“测试规则”（版本 1.0），不比版本 %1 旧").arg(version));
        QFile kept(rulesFolder() + QLatin1Char('/') + RuleBook::fileNameFor(QStringLiteral("测试规则")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("\"1.0\""));
    }

    void importNewerAsks() {
        const QString newer = ruleText({{"name", "测试规则"}, {"version", "1.10"}});
        // Declined first, then accepted.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            QString asked;
            TestSupport::whenShown<QMessageBox>([&asked, answer](QMessageBox* box) {
                asked = box->text();
                box->button(answer)->click();
            });
            const QString said = importText(newer);
            QCOMPARE(asked, QStringLiteral("已有同名规则“测试规则”（版本 1.0），要用版本 1.10 替换吗？"));
            QCOMPARE(said, answer == QMessageBox::Yes
                               ? QStringLiteral("已导入规则“测试规则”（版本 1.10）")
                               : QStringLiteral("未导入：保留规则“测试规则”的版本 1.0"));
        }
        QFile kept(rulesFolder() + QLatin1Char('/') + RuleBook::fileNameFor(QStringLiteral("测试规则")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("\"1.10\""));
        QCOMPARE(QDir(rulesFolder()).entryList(QDir::Files).size(), 2);
        // Listed once, its newer version searched.
        QCOMPARE(selector().count(QStringLiteral("测试规则")), 1);
    }

    // The question about a rule's newer version shows its name as text.
    void importQuestionShowsTheName() {
        const std::string name = "<b>粗</b>规则<img src=resource/imgs/logo.png>";
        importText(ruleText({{"name", name}, {"version", "1.0"}}));
        QString asked;
        TestSupport::whenShown<QMessageBox>([&asked](QMessageBox* box) {
            asked = TestSupport::shownText(box->text(), box->textFormat());
            box->button(QMessageBox::No)->click();
        });
        importText(ruleText({{"name", name}, {"version", "2.0"}}));
        QVERIFY2(asked.contains(QStringLiteral("已有同名规则“%1”").arg(QString::fromStdString(name))),
                 qPrintable(asked));
    }
};

LUMORA_GUI_TEST_MAIN(tst_RuleTest)
#include "tst_ruletest.moc"
