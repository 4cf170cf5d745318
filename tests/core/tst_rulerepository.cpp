#include "DemoRepository.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "RepositoryServer.h"
#include "TestServer.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/CatalogueCache.h"
#include "rules/HtmlPage.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/RuleCatalogue.h"
#include "rules/RuleFile.h"
#include "rules/RuleRepository.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestSupport::catalogueOf;
using TestSupport::ruleText;
using Repository = TestSupport::RepositoryServer;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The rule repository below the windows: its catalogue, the download and checks of a rule, what is
// written into the rules folder and what is refused, the daily check and its cache.
class tst_RuleRepository : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Repository> repo;
    std::unique_ptr<QTemporaryDir> dir;
    HttpOptions page;

    QString rulesFolder() const { return dir->filePath(QStringLiteral("rules")); }
    QString recordPath() const { return dir->filePath(QStringLiteral("record.json")); }
    QString cacheFolder() const { return dir->filePath(QStringLiteral("cache")); }

    RuleRepository::Download fetch(const QString& name, const QString& version) {
        CatalogueEntry entry;
        entry.name = name;
        entry.version = version;
        return RuleRepository::fetchRule(repo->folder(), entry, page, CancelToken());
    }
    // Downloads and installs as the window does; the line said.
    RuleRepository::Outcome installFromRepo(const QString& name, const QString& version, QString* line,
                                            bool replaceOwn = false) {
        RuleBook book(rulesFolder(), Sources::reservedNames());
        RepositoryRecord record(recordPath());
        record.load();
        return RuleRepository::install(fetch(name, version), book, record, replaceOwn, line);
    }
    QList<RepositoryRow> rows() {
        const RuleRepository::Catalogue catalogue =
            RuleRepository::fetchCatalogue(repo->folder(), page, CancelToken(), nullptr);
        RuleBook book(rulesFolder(), Sources::reservedNames());
        book.load({});
        RepositoryRecord record(recordPath());
        record.load();
        return RuleRepository::listing(catalogue.entries, book, record);
    }
    static const RepositoryRow* rowOf(const QList<RepositoryRow>& rows, const QString& name) {
        for (const RepositoryRow& row : rows)
            if (row.entry.name == name)
                return &row;
        return nullptr;
    }
    // The rules folder's files and their contents.
    QHash<QString, QByteArray> installedFiles() const {
        QHash<QString, QByteArray> files;
        for (const QString& name : QDir(rulesFolder()).entryList(QDir::Files))
            files.insert(name, readAll(QDir(rulesFolder()).filePath(name)));
        return files;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        page = HttpProfiles::quick(QString(), 1, 5).page;
    }
    void init() {
        repo = std::make_unique<Repository>();
        QVERIFY(repo->listen());
        dir = std::make_unique<QTemporaryDir>();
    }

    void catalogue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries"); // -1: refused whole
        QTest::addColumn<QString>("said");
        QTest::newRow("two entries") << catalogueOf({{"甲", "1.0"}, {"乙", "2"}}) << 2 << QString();
        QTest::newRow("an object") << QByteArray("{\"name\": \"甲\", \"version\": \"1\"}") << -1
                                   << QStringLiteral("不是 JSON 数组");
        QTest::newRow("not JSON") << QByteArray("<html>404</html>") << -1
                                  << QStringLiteral("不是有效的 JSON");
        QTest::newRow("deep") << QByteArray(100000, '[') << -1 << QStringLiteral("嵌套过深");
        QTest::newRow("over 1 MB") << QByteArray("[" + QByteArray(RuleCatalogue::kMaxBytes, ' ') + "]") << -1
                                   << QStringLiteral("超过 1 MB");
        QList<QPair<QString, QString>> many;
        for (int i = 0; i <= RuleCatalogue::kMaxEntries; ++i)
            many << qMakePair(QStringLiteral("r%1").arg(i), QStringLiteral("1"));
        QTest::newRow("2001 entries") << catalogueOf(many) << -1 << QStringLiteral("超过 2000 条");
        QTest::newRow("odd entries")
            << QByteArray(
                   "[{\"name\": \"甲\", \"version\": \"1\"}, {\"version\": \"1\"}, {\"name\": \"乙\"},"
                   " {\"name\": \"../x\", \"version\": \"1\"}, {\"name\": \"a/b\", \"version\": \"1\"},"
                   " {\"name\": \"丙\", \"version\": \"1\", \"lastUpdate\": \"昨天\"},"
                   " {\"name\": \"丁\", \"version\": \"1\", \"antiCrawlerEnabled\": \"yes\"},"
                   " {\"name\": 5, \"version\": \"1\"}, 7, {\"name\": \"甲\", \"version\": \"2\"}]")
            << 1 << QStringLiteral("目录第 2 条有误，已略过：缺少 name");
    }
    void catalogue() {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        QFETCH(QString, said);
        QList<CatalogueEntry> read;
        QStringList skipped;
        QString reason;
        const bool ok = RuleCatalogue::parse(text, &read, &skipped, &reason);
        QCOMPARE(ok, entries >= 0);
        if (!ok) {
            QVERIFY2(reason.contains(said), qPrintable(reason));
            return;
        }
        QCOMPARE(read.size(), entries);
        if (!said.isEmpty()) {
            // Every entry left out is said once, in the catalogue's order.
            QCOMPARE(skipped.size(), 9);
            QCOMPARE(skipped.first(), said);
            QVERIFY(skipped.join(QLatin1Char('|'))
                        .contains(QStringLiteral("第 10 条有误，已略过：与前面的条目")));
        }
    }

    void versions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numbers, not text") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        QTest::newRow("a missing part is 0") << QStringLiteral("1") << QStringLiteral("1.0") << 0;
        QTest::newRow("more parts") << QStringLiteral("2.0.1") << QStringLiteral("2.0") << 1;
        QTest::newRow("text after equal numbers") << QStringLiteral("1.0-beta") << QStringLiteral("1.0") << 1;
        QTest::newRow("plain text") << QStringLiteral("beta") << QStringLiteral("alpha") << 1;
    }
    void versions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(RuleFile::compareVersions(a, b), order);
        QCOMPARE(RuleFile::compareVersions(b, a), -order);
    }

    void addresses() {
        QCOMPARE(RuleRepository::folderAddress(QStringLiteral(" https://example.org/rules ")),
                 QStringLiteral("https://example.org/rules/"));
        QCOMPARE(RuleRepository::folderAddress(QStringLiteral("https://example.org/r/?x=1")), QString());
        QCOMPARE(RuleRepository::folderAddress(QStringLiteral("file:///etc/")), QString());
        QCOMPARE(
            RuleRepository::ruleAddress(QStringLiteral("https://example.org/r/"), QStringLiteral("演示 站")),
            QStringLiteral("https://example.org/r/%E6%BC%94%E7%A4%BA%20%E7%AB%99.json"));
        for (const char* name : {"a/b", "..", "a\\b", "a\nb"})
            QCOMPARE(RuleRepository::ruleAddress(QStringLiteral("https://example.org/r/"),
                                                 QString::fromUtf8(name)),
                     QString());
    }

    // Installed, listed as installed, then updated once the repository has a newer version.
    void installThenUpdate() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.0"}}));
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.0")));
        QCOMPARE(rows().at(0).state, RepositoryRow::State::NotInstalled);
        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.0"), &line),
                 RuleRepository::Outcome::Installed);
        QCOMPARE(line, QStringLiteral("已安装规则“甲站”（版本 1.0）"));
        RuleBook book(rulesFolder(), Sources::reservedNames());
        book.load({});
        QCOMPARE(book.find(QStringLiteral("甲站"))->version, QStringLiteral("1.0"));
        QCOMPARE(rows().at(0).state, RepositoryRow::State::Installed);
        QCOMPARE(rows().at(0).actionText(), QStringLiteral("删除"));
        // No temporary file is left beside the rule.
        QCOMPARE(installedFiles().size(), 1);

        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.1"}}));
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.1")));
        const QList<RepositoryRow> listed = rows();
        QCOMPARE(listed.at(0).stateText(), QStringLiteral("可更新（1.0 → 1.1）"));
        QCOMPARE(listed.at(0).actionText(), QStringLiteral("更新"));
        QVERIFY(!listed.at(0).own);
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.1"), &line),
                 RuleRepository::Outcome::Installed);
        QCOMPARE(line, QStringLiteral("已更新规则“甲站”（1.0 → 1.1）"));
        book.load({});
        QCOMPARE(book.find(QStringLiteral("甲站"))->version, QStringLiteral("1.1"));
        QCOMPARE(installedFiles().size(), 1);
        QCOMPARE(repo->count(QStringLiteral("甲站.json")), 2);
    }

    // What the repository serves for a rule installed at 1.1 whose catalogue says 1.2 (or, where the
    // row says, the version the catalogue entry names); nothing installed changes.
    void refusals_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("said");
        const int refused = int(RuleRepository::Outcome::Refused);
        const int failed = int(RuleRepository::Outcome::Failed);
        const QString v12 = QStringLiteral("1.2");
        QTest::newRow("older than installed")
            << QStringLiteral("1.0") << ruleText(QStringLiteral("甲站"), QStringLiteral("1.0")) << 200
            << false << refused << QStringLiteral("规则“甲站”下载到的版本 1.0 低于已安装的 1.1，未更新");
        QTest::newRow("same as installed")
            << QStringLiteral("1.1") << ruleText(QStringLiteral("甲站"), QStringLiteral("1.1")) << 200
            << false << refused << QStringLiteral("与已安装的相同");
        QTest::newRow("another version than the catalogue's")
            << v12 << ruleText(QStringLiteral("甲站"), QStringLiteral("99")) << 200 << false << refused
            << QStringLiteral("规则“甲站”未安装：仓库目录与规则文件的版本不一致（目录 1.2，文件 99）");
        QTest::newRow("older than the catalogue's")
            << v12 << ruleText(QStringLiteral("甲站"), QStringLiteral("1.1")) << 200 << false << refused
            << QStringLiteral("仓库目录与规则文件的版本不一致（目录 1.2，文件 1.1）");
        QTest::newRow("renamed") << v12 << ruleText(QStringLiteral("乙站"), QStringLiteral("1.2")) << 200
                                 << false << refused
                                 << QStringLiteral("规则“甲站”下载到的规则名为“乙站”，与目录不符，未安装");
        QByteArray badXPath = ruleText(QStringLiteral("甲站"), QStringLiteral("1.2"));
        badXPath.replace("\"//li\"", "\"//li[\"");
        QTest::newRow("fails its checks")
            << v12 << badXPath << 200 << false << refused
            << QStringLiteral("规则“甲站”未通过检查，未安装：searchList 不是有效的 XPath");
        QTest::newRow("not a rule") << v12 << QByteArray("<html></html>") << 200 << false << refused
                                    << QStringLiteral("未通过检查，未安装：规则不是有效的 JSON");
        QTest::newRow("api too new") << v12
                                     << ruleText(QStringLiteral("甲站"), QStringLiteral("1.2"),
                                                 QStringLiteral("9"))
                                     << 200 << false << refused
                                     << QStringLiteral("规则“甲站”（版本 1.2）需要更新程序");
        QTest::newRow("server error") << v12 << QByteArray("oops") << 500 << false << failed
                                      << QStringLiteral("规则“甲站”下载失败：服务器返回 HTTP 500");
        QTest::newRow("over 1 MB") << v12 << QByteArray(RuleFile::kMaxBytes + 10, ' ') << 200 << false
                                   << failed << QStringLiteral("字节上限");
        QTest::newRow("hangs") << v12 << QByteArray() << 200 << true << failed << QStringLiteral("超时");
    }
    void refusals() {
        QFETCH(QString, offered);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, stall);
        QFETCH(int, outcome);
        QFETCH(QString, said);
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.1")));
        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.1"), &line),
                 RuleRepository::Outcome::Installed);
        const QHash<QString, QByteArray> before = installedFiles();

        ServedReply reply = ServedReply::text(body);
        reply.status = status;
        reply.stall = stall;
        repo->serve(QStringLiteral("甲站.json"), reply);
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.2"}}));
        QCOMPARE(int(installFromRepo(QStringLiteral("甲站"), offered, &line)), outcome);
        QVERIFY2(line.contains(said), qPrintable(line));
        QCOMPARE(installedFiles(), before);
        // A level above ours is remembered for that catalogue version; anything else leaves it updatable.
        const bool tooNew = said.contains(QStringLiteral("需要更新程序"));
        QCOMPARE(rows().at(0).stateText(),
                 tooNew ? QStringLiteral("需要更新程序") : QStringLiteral("可更新（1.1 → 1.2）"));
        if (tooNew) {
            repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.3"}}));
            QCOMPARE(rows().at(0).stateText(), QStringLiteral("可更新（1.1 → 1.3）"));
        }
    }

    // A rule of the user's own with the catalogue's name is replaced only when the user agreed.
    void ownRuleReplacedOnlyWhenAgreed() {
        QDir().mkpath(rulesFolder());
        const QByteArray own = ruleText(QStringLiteral("甲站"), QStringLiteral("1.0"));
        QFile file(QDir(rulesFolder()).filePath(QStringLiteral("mine.json")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(own) == own.size());
        file.close();
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.1"}}));
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.1")));
        QVERIFY(rows().at(0).own);
        QCOMPARE(rows().at(0).state, RepositoryRow::State::Updatable);

        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.1"), &line),
                 RuleRepository::Outcome::Refused);
        QCOMPARE(line, QStringLiteral("规则“甲站”是你自己的规则，未替换"));
        QCOMPARE(readAll(file.fileName()), own);
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.1"), &line, true),
                 RuleRepository::Outcome::Installed);
        QVERIFY(!QFile::exists(file.fileName()));
        QVERIFY(!rows().at(0).own);
    }

    // An update that sends the rule to other hosts, or sends other headers there, says each change;
    // one that changes only its expressions says nothing.
    void reachChanges_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QStringList>("said");
        const QByteArray page = ruleText(QStringLiteral("乙站"), QStringLiteral("1.0"));
        const auto with = [](QByteArray text, const QByteArray& what, const QByteArray& by) {
            return text.replace(what, by);
        };
        QTest::newRow("expressions only")
            << page << with(page, "\"//li\"", "\"//div[@class='r']\"") << QStringList();
        QTest::newRow("same host, other path")
            << page << with(page, "/s?wd=@keyword", "/search/@keyword.html") << QStringList();
        QTest::newRow("another site, search at a loopback port")
            << page
            << with(with(page, "http://site.example/\"", "https://other.example/\""), "http://site.example/s",
                    "http://127.0.0.1:8081/s")
            << QStringList{QStringLiteral("新地址：https://other.example/"),
                           QStringLiteral("新搜索地址主机：127.0.0.1:8081")};
        QTest::newRow("user agent and referer")
            << page
            << with(page, "\"baseURL\"",
                    "\"userAgent\": \"Spy/1\", \"referer\": \"http://ref.example/\", \"baseURL\"")
            << QStringList{QStringLiteral("新 User-Agent：Spy/1"),
                           QStringLiteral("新 Referer：http://ref.example/")};
        const QByteArray api =
            "{\"api\": \"8\", \"name\": \"乙站\", \"version\": \"1.0\", \"baseURL\": "
            "\"http://site.example/\", "
            "\"searchURL\": \"\", \"searchList\": \"\", \"searchName\": \"\", \"searchResult\": \"\", "
            "\"chapterRoads\": \"//ul\", \"chapterResult\": \"//li/a\", \"searchMode\": \"api\", "
            "\"searchApiConfig\": {\"request\": {\"url\": \"/api/s?q=@keyword\", \"headers\": {}}}}";
        QTest::newRow("JSON request to another host with a header")
            << api
            << with(api, "\"/api/s?q=@keyword\", \"headers\": {}",
                    "\"http://api.example:9000/s\", \"method\": \"POST\", \"headers\": {\"X-Key\": \"k\"}")
            << QStringList{QStringLiteral("新接口主机：api.example:9000"),
                           QStringLiteral("新请求头：X-Key: k")};
        QTest::newRow("page search becomes a JSON request")
            << page << with(api, "/api/s?q=@keyword", "http://json.example/s")
            << QStringList{QStringLiteral("新接口主机：json.example")};
    }
    void reachChanges() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QStringList, said);
        Rule installed;
        Rule update;
        QString reason;
        QVERIFY2(RuleFile::parse(from, &installed, &reason), qPrintable(reason));
        QVERIFY2(RuleFile::parse(to, &update, &reason), qPrintable(reason));
        QCOMPARE(RuleRepository::reachChanges(installed, update), said);
    }

    // Names are told apart exactly as the rules folder keys them: the catalogue's "mysite" is not the
    // user's "MySite", and a file named "MySite" is not the entry "mysite".
    void namesExactly() {
        QDir().mkpath(rulesFolder());
        const QByteArray own = ruleText(QStringLiteral("MySite"), QStringLiteral("1.0"));
        QFile file(QDir(rulesFolder()).filePath(QStringLiteral("mine.json")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(own) == own.size());
        file.close();
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"mysite", "1.1"}}));
        repo->serve(QStringLiteral("mysite.json"), ruleText(QStringLiteral("MySite"), QStringLiteral("1.1")));
        const QList<RepositoryRow> listed = rows();
        const RepositoryRow* row = rowOf(listed, QStringLiteral("mysite"));
        QVERIFY(row);
        QCOMPARE(row->state, RepositoryRow::State::NotInstalled);
        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("mysite"), QStringLiteral("1.1"), &line),
                 RuleRepository::Outcome::Refused);
        QCOMPARE(line, QStringLiteral("规则“mysite”下载到的规则名为“MySite”，与目录不符，未安装"));
        repo->serve(QStringLiteral("mysite.json"), ruleText(QStringLiteral("mysite"), QStringLiteral("1.1")));
        QCOMPARE(installFromRepo(QStringLiteral("mysite"), QStringLiteral("1.1"), &line),
                 RuleRepository::Outcome::Installed);
        QCOMPARE(line, QStringLiteral("已安装规则“mysite”（版本 1.1）"));
        QCOMPARE(readAll(file.fileName()), own);
        RuleBook book(rulesFolder(), Sources::reservedNames());
        book.load({});
        QCOMPARE(book.find(QStringLiteral("MySite"))->version, QStringLiteral("1.0"));
        QCOMPARE(book.find(QStringLiteral("mysite"))->version, QStringLiteral("1.1"));
    }

    // A rule installed from the repository that left its catalogue is listed so it can go; one of the
    // user's own that the catalogue never had is not the repository's business.
    void leftTheCatalogueThenRemoved() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.0"}}));
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.0")));
        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.0"), &line),
                 RuleRepository::Outcome::Installed);
        QFile own(QDir(rulesFolder()).filePath(QStringLiteral("mine.json")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(ruleText(QStringLiteral("丙站"), QStringLiteral("1.0")));
        own.close();

        repo->serve(QStringLiteral("index.json"), catalogueOf({{"乙站", "1.0"}}));
        QList<RepositoryRow> listed = rows();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(1).entry.name, QStringLiteral("甲站"));
        QCOMPARE(listed.at(1).stateText(), QStringLiteral("仓库中已没有"));
        QCOMPARE(listed.at(1).actionText(), QStringLiteral("删除"));

        RuleBook book(rulesFolder(), Sources::reservedNames());
        RepositoryRecord record(recordPath());
        record.load();
        QVERIFY(RuleRepository::remove(QStringLiteral("甲站"), book, record, &line));
        QCOMPARE(line, QStringLiteral("已删除规则“甲站”"));
        listed = rows();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0).entry.name, QStringLiteral("乙站"));
        QCOMPARE(installedFiles().keys(), QStringList{QStringLiteral("mine.json")});
    }

    // One request a day, the count of updatable rules, nothing installed changed; offline, the cache.
    void dailyCheck() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.0"}, {"乙站", "1.0"}}));
        repo->serve(QStringLiteral("甲站.json"), ruleText(QStringLiteral("甲站"), QStringLiteral("1.0")));
        QString line;
        QCOMPARE(installFromRepo(QStringLiteral("甲站"), QStringLiteral("1.0"), &line),
                 RuleRepository::Outcome::Installed);
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"甲站", "1.1"}, {"乙站", "1.0"}}));
        const QHash<QString, QByteArray> before = installedFiles();
        const CatalogueCache cache(cacheFolder(), repo->folder());
        const auto check = [&] {
            return RuleRepository::dailyCheck(repo->folder(), page, CancelToken(), cache, rulesFolder(),
                                              recordPath());
        };
        QCOMPARE(check(), std::optional<int>(1));
        QCOMPARE(repo->count(QStringLiteral("index.json")), 1);
        QCOMPARE(check(), std::optional<int>(1));
        QCOMPARE(repo->count(QStringLiteral("index.json")), 1);
        QCOMPARE(installedFiles(), before);

        // A day later the repository is down: asked once more, the cached catalogue still counts.
        const QDateTime dayAgo =
            QDateTime::currentDateTime().addSecs(-RuleRepository::kCheckIntervalSecs - 60);
        for (const QString& path : QDir(cacheFolder()).entryList(QDir::Files)) {
            QFile f(QDir(cacheFolder()).filePath(path));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(dayAgo, QFileDevice::FileModificationTime));
        }
        ServedReply down = ServedReply::text("busy");
        down.status = 503;
        repo->serve(QStringLiteral("index.json"), down);
        QCOMPARE(check(), std::optional<int>(1));
        QCOMPARE(repo->count(QStringLiteral("index.json")), 2);
        // The failed ask counts for the day too.
        QCOMPARE(check(), std::optional<int>(1));
        QCOMPARE(repo->count(QStringLiteral("index.json")), 2);

        // Another address has a cache of its own, and without any nothing is known.
        const CatalogueCache other(cacheFolder(), repo->folder() + QStringLiteral("other/"));
        QCOMPARE(RuleRepository::dailyCheck(repo->folder() + QStringLiteral("other/"), page, CancelToken(),
                                            other, rulesFolder(), recordPath()),
                 std::optional<int>());
    }

    void catalogueFailuresAreLines_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing") << 404 << QByteArray("no") << false
                                 << QStringLiteral("无法读取规则仓库目录：服务器返回 HTTP 404");
        QTest::newRow("not an array")
            << 200 << QByteArray("{}") << false << QStringLiteral("规则仓库目录不是 JSON 数组");
        QTest::newRow("hangs") << 200 << QByteArray() << true << QStringLiteral("无法读取规则仓库目录：");
    }
    void catalogueFailuresAreLines() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        QFETCH(QString, said);
        ServedReply reply = ServedReply::text(body);
        reply.status = status;
        reply.stall = stall;
        repo->serve(QStringLiteral("index.json"), reply);
        const CatalogueCache cache(cacheFolder(), repo->folder());
        try {
            RuleRepository::fetchCatalogue(repo->folder(), page, CancelToken(), &cache);
            QFAIL("a catalogue was read");
        } catch (const Failure& failure) {
            QVERIFY2(failure.message().startsWith(said), qPrintable(failure.message()));
        }
        // Nothing unreadable is cached.
        QVERIFY(!cache.read());
    }

    // The demo sites' repository: its catalogue reads, and its rules install or say why not.
    void demoRepository() {
        LoopbackServer demo(&DemoSites::handle);
        QVERIFY(demo.listen());
        const HttpOptions viaDemo = TestSupport::netVia(demo).http.page;
        const QString folder = RuleRepository::folderAddress(DemoRepository::address());
        const RuleRepository::Catalogue catalogue =
            RuleRepository::fetchCatalogue(folder, viaDemo, CancelToken(), nullptr);
        QCOMPARE(catalogue.skipped, QStringList());
        QStringList names;
        for (const CatalogueEntry& entry : catalogue.entries) {
            names << entry.name;
            const RuleRepository::Download d =
                RuleRepository::fetchRule(folder, entry, viaDemo, CancelToken());
            QCOMPARE(d.tooNew, entry.name == QStringLiteral("未来演示站"));
            QVERIFY2(d.tooNew || d.result == RuleRepository::Download::Result::Ok, qPrintable(d.problem));
            if (!d.tooNew) {
                QCOMPARE(d.rule.version, entry.version);
                QCOMPARE(d.rule.antiCrawler, entry.antiCrawlerEnabled);
            }
        }
        QCOMPARE(names, (QStringList{QStringLiteral("演示三站"), QStringLiteral("演示三站B"),
                                     QStringLiteral("未来演示站")}));
    }
};

QTEST_GUILESS_MAIN(tst_RuleRepository)
#include "tst_rulerepository.moc"
