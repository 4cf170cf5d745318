#include "ConnectionTrap.h"
#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "net/AddressPolicy.h"
#include "net/CurlTransfer.h"
#include "net/HttpClient.h"
#include "rules/RuleRepository.h"

#include <QtTest>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

namespace {

sockaddr_storage socketAddress(const char* text) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return storage;
}

// The failure text of a request, empty when it succeeded.
QString failureOf(const std::function<void()>& request) {
    try {
        request();
    } catch (const Failure& f) {
        return f.message();
    }
    return QString();
}

const QString kRefused = QStringLiteral("拒绝访问本机或局域网地址：");

} // namespace

class tst_AddressPolicy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void literal_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("ownSite");
        QTest::addColumn<bool>("allowed");
        const QString none;
        QTest::newRow("public address") << "http://93.184.216.34/x" << none << true;
        QTest::newRow("public name") << "https://example.com/a.png" << none << true;
        QTest::newRow("public IPv6") << "http://[2001:db8::1]/" << none << true;
        QTest::newRow("public 172.32") << "http://172.32.0.1/" << none << true;
        QTest::newRow("public 100.128") << "http://100.128.0.1/" << none << true;
        QTest::newRow("public mapped") << "http://[::ffff:8.8.8.8]/" << none << true;
        QTest::newRow("name with localhost inside") << "http://localhost.example.com/" << none << true;

        QTest::newRow("loopback") << "http://127.0.0.1:8080/" << none << false;
        QTest::newRow("loopback 127.0.0.2") << "http://127.0.0.2/" << none << false;
        QTest::newRow("decimal") << "http://2130706433/" << none << false;
        QTest::newRow("hex") << "http://0x7f000001:81/" << none << false;
        QTest::newRow("octal") << "http://0177.0.0.1/" << none << false;
        QTest::newRow("short") << "http://127.1/" << none << false;
        QTest::newRow("hex with trailing dot") << "http://0x7f000001./" << none << false;
        QTest::newRow("address with trailing dot") << "http://127.0.0.1./" << none << false;
        QTest::newRow("percent-encoded") << "http://%31%32%37.0.0.1/" << none << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]:9/" << none << false;
        QTest::newRow("IPv6 unspecified") << "http://[::]/" << none << false;
        QTest::newRow("mapped loopback") << "http://[::ffff:127.0.0.1]/" << none << false;
        QTest::newRow("mapped hex form") << "http://[0:0:0:0:0:ffff:7f00:1]/" << none << false;
        QTest::newRow("mapped private") << "http://[::ffff:192.168.1.1]/" << none << false;
        QTest::newRow("10/8") << "http://10.1.2.3/" << none << false;
        QTest::newRow("172.16/12 low") << "http://172.16.0.1/" << none << false;
        QTest::newRow("172.16/12 high") << "http://172.31.255.255/" << none << false;
        QTest::newRow("192.168/16") << "http://192.168.1.1/" << none << false;
        QTest::newRow("fc00::/7") << "http://[fd12:3456::1]/" << none << false;
        QTest::newRow("link-local") << "http://169.254.169.254/latest" << none << false;
        QTest::newRow("fe80::/10") << "http://[fe80::1]/" << none << false;
        QTest::newRow("unspecified") << "http://0.0.0.0:631/" << none << false;
        QTest::newRow("CGNAT") << "http://100.64.0.1/" << none << false;
        QTest::newRow("CGNAT high") << "http://100.127.255.254/" << none << false;
        QTest::newRow("localhost") << "http://localhost:631/" << none << false;
        QTest::newRow("localhost rooted") << "http://localhost./" << none << false;
        QTest::newRow("localhost any case") << "http://LocalHost/" << none << false;
        QTest::newRow("under .localhost") << "http://api.Localhost/" << none << false;
        QTest::newRow("under .localhost rooted") << "http://a.b.localhost./" << none << false;
        QTest::newRow("full-width localhost")
            << QStringLiteral("http://ｌｏｃａｌｈｏｓｔ/") << none << false;
        QTest::newRow("no host") << "http:/127.0.0.1/x" << none << false;
        QTest::newRow("not an address") << "127.0.0.1:80" << none << false;

        const QString site = QStringLiteral("http://127.0.0.1:8080/");
        QTest::newRow("own site") << "http://127.0.0.1:8080/api?q=1" << site << true;
        QTest::newRow("own site in another form") << "http://2130706433:8080/" << site << true;
        QTest::newRow("own site's host, other port") << "http://127.0.0.1:8081/" << site << false;
        QTest::newRow("own site's port, other host") << "http://127.0.0.2:8080/" << site << false;
        QTest::newRow("own site by another name") << "http://localhost:8080/" << site << false;
        QTest::newRow("public beside own site") << "http://example.com/" << site << true;
        QTest::newRow("default port") << "http://192.168.1.5/x"
                                      << "http://192.168.1.5" << true;
        QTest::newRow("default port, https") << "https://192.168.1.5:443/"
                                             << "https://192.168.1.5/" << true;
        QTest::newRow("http site, https hop") << "https://192.168.1.5/"
                                              << "http://192.168.1.5/" << false;
        QTest::newRow("site on a LAN name") << "http://NAS.lan.:8080/"
                                            << "http://nas.lan:8080" << true;
        QTest::newRow("site named localhost") << "http://localhost:3000/x"
                                              << "http://localhost:3000" << true;
        QTest::newRow("IPv6 site") << "http://[::1]:99/"
                                   << "http://[::1]:99" << true;
    }
    void literal() {
        QFETCH(QString, url);
        QFETCH(QString, ownSite);
        QFETCH(bool, allowed);
        const AddressPolicy policy = AddressPolicy::stranger(ownSite);
        QCOMPARE(policy.allowsUrl(url), allowed);
        QCOMPARE(policy.allowsUrl(QUrl(url)), allowed);
        QVERIFY(AddressPolicy().allowsUrl(url));
    }

    void connected_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("public") << "example.com" << 80 << "93.184.216.34" << true;
        QTest::newRow("public IPv6") << "example.com" << 80 << "2001:db8::1" << true;
        QTest::newRow("name on loopback") << "evil.example" << 80 << "127.0.0.1" << false;
        QTest::newRow("name on private") << "evil.example" << 80 << "10.0.0.8" << false;
        QTest::newRow("name on IPv6 loopback") << "evil.example" << 80 << "::1" << false;
        QTest::newRow("name on mapped private") << "evil.example" << 80 << "::ffff:172.16.0.1" << false;
        QTest::newRow("own site's name on its network") << "nas.lan" << 8080 << "192.168.1.5" << true;
        QTest::newRow("own site's name, other port") << "nas.lan" << 8081 << "192.168.1.5" << false;
    }
    void connected() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        const sockaddr_storage storage = socketAddress(address.toLatin1().constData());
        QVERIFY(storage.ss_family == AF_INET || storage.ss_family == AF_INET6);
        const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
        const AddressPolicy policy = AddressPolicy::stranger(QStringLiteral("http://nas.lan:8080/"));
        QCOMPARE(policy.allowsConnection(host, port, sa), allowed);
        QVERIFY(AddressPolicy().allowsConnection(host, port, sa));
    }

    // The source's own site (a loopback server, as tests and a site on the user's network are)
    // answers with a redirect to another port of this machine, written in every form.
    void redirectRefused_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("post");
        for (const int status : {307, 302})
            for (const char* form : {"127.0.0.1", "127.0.0.2", "2130706433", "0x7f000001", "0177.0.0.1",
                                     "127.1", "localhost", "LOCALHOST.", "[::ffff:127.0.0.1]", "0.0.0.0"})
                QTest::addRow("%d %s", status, form)
                    << QString::fromLatin1(form) << status << (status == 307);
    }
    void redirectRefused() {
        QFETCH(QString, form);
        QFETCH(int, status);
        QFETCH(bool, post);
        ConnectionTrap trap;
        QVERIFY(trap.isListening());
        const QByteArray target =
            "http://" + form.toLatin1() + ':' + QByteArray::number(trap.port()) + "/secret";
        LoopbackServer site([&](const ServedRequest&) { return ServedReply::redirect(target, status); });
        QVERIFY(site.listen());
        HttpOptions options;
        options.addressPolicy = AddressPolicy::stranger(site.baseUrl());
        const HttpClient http(options, CancelToken());
        const QString url = site.baseUrl() + QStringLiteral("/search");
        const QString failure = failureOf([&] { post ? http.post(url, "q=1") : http.get(url); });
        QVERIFY2(failure.contains(kRefused), qPrintable(failure));
        QCOMPARE(site.requests().size(), 1);
        QCOMPARE(trap.connections(), 0);
    }

    // The trap does count: the program's own requests still go anywhere.
    void openRequestReachesLoopback() {
        ConnectionTrap trap;
        HttpOptions options;
        options.connectTimeoutMs = 200;
        options.totalTimeoutMs = 300;
        failureOf([&] {
            HttpClient(options, CancelToken()).get(QStringLiteral("http://127.0.0.1:%1/").arg(trap.port()));
        });
        QCOMPARE(trap.connections(), 1);
    }

    // A public-looking name that the resolver maps to this machine is refused on the address it
    // connects to; the source's own site by such a name (a site on the user's network) is not.
    void nameOnPrivateAddress() {
        ConnectionTrap trap;
        LoopbackServer site([](const ServedRequest&) { return ServedReply::text("ok"); });
        QVERIFY(site.listen());
        const QString ownSite = QStringLiteral("http://nas.test:%1").arg(site.port());
        HttpOptions options;
        options.addressPolicy = AddressPolicy::stranger(ownSite);
        const QByteArray resolve = "evil.test:" + QByteArray::number(trap.port()) + ":127.0.0.1";
        const QByteArray resolveSite = "nas.test:" + QByteArray::number(site.port()) + ":127.0.0.1";
        curl_slist* names = curl_slist_append(nullptr, resolve.constData());
        names = curl_slist_append(names, resolveSite.constData());
        auto run = [&](const QString& url) {
            CurlTransfer transfer(url, options);
            curl_easy_setopt(transfer.handle(), CURLOPT_RESOLVE, names);
            return transfer.finish(curl_easy_perform(transfer.handle()));
        };
        const QString failure =
            failureOf([&] { run(QStringLiteral("http://evil.test:%1/").arg(trap.port())); });
        QVERIFY2(failure.contains(kRefused + QStringLiteral("127.0.0.1")), qPrintable(failure));
        QCOMPARE(trap.connections(), 0);
        QCOMPARE(run(ownSite + QStringLiteral("/x")).body, QByteArray("ok"));
        curl_slist_free_all(names);
    }

    // Through a proxy the connection is the proxy's: the literal check alone holds, before the proxy
    // hears of the request, and the environment's proxy is the one applied.
    void throughProxy_data() {
        QTest::addColumn<bool>("fromEnvironment");
        QTest::newRow("the endpoints' proxy") << false;
        QTest::newRow("http_proxy") << true;
    }
    void throughProxy() {
        QFETCH(bool, fromEnvironment);
        LoopbackServer proxy([](const ServedRequest&) { return ServedReply::text("via proxy"); });
        QVERIFY(proxy.listen());
        HttpOptions options;
        options.addressPolicy = AddressPolicy::stranger();
        if (fromEnvironment)
            qputenv("http_proxy", proxy.baseUrl().toLatin1());
        else
            options.proxy = proxy.baseUrl();
        const HttpClient http(options, CancelToken());
        QCOMPARE(http.get(QStringLiteral("http://site.example/a")).body, QByteArray("via proxy"));
        const QString failure = failureOf([&] { http.get(QStringLiteral("http://0x7f000001:631/")); });
        qunsetenv("http_proxy");
        QVERIFY2(failure.contains(kRefused), qPrintable(failure));
        QCOMPARE(proxy.requests().size(), 1);
        QCOMPARE(proxy.requests().value(0).target, QByteArray("http://site.example/a"));
    }

    // The repository is the user's choice; where its server points elsewhere is a stranger's.
    void repositoryRedirectRefused() {
        ConnectionTrap trap;
        const QByteArray target = "http://127.1:" + QByteArray::number(trap.port());
        LoopbackServer repository([&](const ServedRequest& r) {
            if (r.path.endsWith("/index.json"))
                return ServedReply::text("[{\"name\": \"a\", \"version\": \"1.0\"}]", "application/json");
            return ServedReply::redirect(target + r.path, 302);
        });
        QVERIFY(repository.listen());
        const QString folder = repository.baseUrl() + QStringLiteral("/rules/");
        const RuleRepository::Catalogue catalogue =
            RuleRepository::fetchCatalogue(folder, HttpOptions(), CancelToken(), nullptr);
        QCOMPARE(catalogue.entries.size(), 1);
        const RuleRepository::Download download =
            RuleRepository::fetchRule(folder, catalogue.entries.at(0), HttpOptions(), CancelToken());
        QVERIFY2(download.problem.contains(kRefused), qPrintable(download.problem));
        QCOMPARE(trap.connections(), 0);
    }

    void exceptionIsShown() {
        QCOMPARE(AddressPolicy::stranger(QStringLiteral("http://LOCALHOST.:3000/x")).exception(),
                 QStringLiteral("localhost:3000"));
        QCOMPARE(AddressPolicy::stranger(QStringLiteral("https://[0:0::1]/")).exception(),
                 QStringLiteral("[::1]:443"));
        QCOMPARE(AddressPolicy::stranger().exception(), QString());
        AddressPolicy several = AddressPolicy::stranger(QStringLiteral("http://10.0.0.1:81"));
        several.allow(QStringLiteral("http://10.0.0.2:82/x"));
        several.allow(QStringLiteral("http://10.0.0.1:81/again"));
        QCOMPARE(several.exception(), QStringLiteral("10.0.0.1:81, 10.0.0.2:82"));
        QVERIFY(several.allowsUrl(QStringLiteral("http://10.0.0.2:82/")));
        QVERIFY(!several.allowsUrl(QStringLiteral("http://10.0.0.2:81/")));
        QVERIFY(!AddressPolicy::stranger().isOpen());
        QVERIFY(AddressPolicy().isOpen());
    }
};

QTEST_GUILESS_MAIN(tst_AddressPolicy)
#include "tst_addresspolicy.moc"
