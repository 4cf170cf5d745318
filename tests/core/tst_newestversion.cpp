#include "DemoSites.h"
#include "base/Endpoints.h"
#include "LoopbackServer.h"
#include "base/R.h"
#include "base/UpdateCheck.h"
#include "net/HttpClient.h"

#include <QElapsedTimer>
#include <QUrl>
#include <QtTest>
#include <optional>

// Reading the newest version off the release-notes page and deciding whether to tell the user.
class tst_NewestVersion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void readsFirstHeading_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("newest"); // null: the page names no version
        QTest::addColumn<bool>("notice");
        QTest::newRow("our version with blanks around")
            << QByteArray("<h3 id=\"v120\">  V1.2.0 正式版 \t</h3>") << QStringLiteral("V1.2.0 正式版")
            << false;
        QTest::newRow("older version")
            << QByteArray("<h3 id=\"v110\">V1.1.0 正式版</h3>") << QStringLiteral("V1.1.0 正式版") << true;
        QTest::newRow("newer version in a page")
            << DemoSites::releaseNotesPage() << QStringLiteral("V1.3.0 正式版") << true;
        QTest::newRow("only the first heading counts: ours first")
            << QByteArray("<h3 id=\"a\">V1.2.0 正式版</h3>\n<h3 id=\"b\">V9.9.9</h3>")
            << QStringLiteral("V1.2.0 正式版") << false;
        QTest::newRow("only the first heading counts: another first")
            << QByteArray("<h3 id=\"a\">V0.9</h3><h3 id=\"b\">V1.2.0 正式版</h3>") << QStringLiteral("V0.9")
            << true;
        QTest::newRow("no heading") << QByteArray("<html><h2>V1.3.0</h2><h3>V1.3.0</h3></html>") << QString()
                                    << false;
        QTest::newRow("empty page") << QByteArray() << QString() << false;
        QTest::newRow("heading broken over two lines")
            << QByteArray("<h3 id=\"a\">V1.3.0\n</h3>") << QString() << false;
        // An opening that never closes on its line gives way to a heading on a later line.
        QTest::newRow("unclosed opening, then a heading")
            << QByteArray("<h3 id=\"a\">draft\n<h3 id=\"b\">V1.3.0</h3>") << QStringLiteral("V1.3.0") << true;
        // The shortest match from the first opening, even when it swallows a later opening.
        QTest::newRow("unclosed opening, heading on the same line")
            << QByteArray("<h3 id=\"a\">x <h3 id=\"b\">V1.3.0</h3>")
            << QStringLiteral("x <h3 id=\"b\">V1.3.0") << true;
        QTest::newRow("other attributes after the id")
            << QByteArray("<h3 id=\"a\" class=\"r\">V1.3.0</h3></h3>") << QStringLiteral("V1.3.0") << true;
        QTest::newRow("carriage return is no line break")
            << QByteArray("<h3 id=\"a\r\">V1.3.0</h3>\r\n") << QStringLiteral("V1.3.0") << true;
        QTest::newRow("empty heading is another version")
            << QByteArray("<h3 id=\"\"></h3>") << QString(QLatin1String("")) << true;
        QTest::newRow("not UTF-8") << QByteArray("<h3 id=\"a\">V1.3.0 \xd5\xfd\xca\xbd\xb0\xe6</h3>")
                                   << QString() << false;
        QTest::newRow("invalid byte far from the heading")
            << QByteArray("<h3 id=\"a\">V1.3.0</h3>\n<p>\xff</p>") << QString() << false;
    }
    void readsFirstHeading() {
        QFETCH(QByteArray, page);
        QFETCH(QString, newest);
        QFETCH(bool, notice);
        const std::optional<QString> got = UpdateCheck::newestVersion(page);
        QCOMPARE(got.has_value(), !newest.isNull());
        if (got)
            QCOMPARE(*got, newest);
        QCOMPARE(UpdateCheck::namesOtherVersion(page, R::string::UPDATE_LOG.first().version), notice);
    }

    void currentVersionIsNewestRecord() {
        QCOMPARE(UpdateCheck::currentVersion(), QStringLiteral("V1.2.0 正式版"));
    }

    // 5 MB of openings that never close on one line. Without the JIT a plain backtracking search
    // takes hours over it, or gives up and misses the heading on the next line.
    void longLineIsQuick_data() {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("newest");
        QTest::newRow("openings without a closing quote")
            << QByteArray("h3 id=\"") << QByteArray() << QString();
        QTest::newRow("openings without an end tag")
            << QByteArray("<h3 id=\"a\">b") << QByteArray() << QString();
        QTest::newRow("no opening at all") << QByteArray("</h3>\">") << QByteArray() << QString();
        QTest::newRow("heading on the next line")
            << QByteArray("<h3 id=\"a\">b") << QByteArray("\n<h3 id=\"v\">V1.3.0</h3>")
            << QStringLiteral("V1.3.0");
    }
    void longLineIsQuick() {
        QFETCH(QByteArray, piece);
        QFETCH(QByteArray, after);
        QFETCH(QString, newest);
        const QByteArray page = piece.repeated(5 * 1024 * 1024 / piece.size()) + after;
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> got = UpdateCheck::newestVersion(page);
        QCOMPARE(got.value_or(QString()), newest);
        // Linear work is a few milliseconds; the bound only separates it from backtracking.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // The status is not looked at: an error page naming a version still counts; redirects are followed.
    void checkFetchesThePage() {
        LoopbackServer server([](const ServedRequest& r) {
            if (r.path == "/moved")
                return ServedReply::redirect("/releases.html");
            ServedReply reply = ServedReply::text(r.query == "ours" ? "<h3 id=\"x\">V1.2.0 正式版</h3>"
                                                                    : "<h3 id=\"x\">V1.3.0</h3>",
                                                  "text/html; charset=utf-8");
            reply.status = 404;
            return reply;
        });
        QVERIFY(server.listen());
        HttpOptions options;
        options.stallSeconds = 2;
        options.totalTimeoutMs = 5000;
        QVERIFY(UpdateCheck::check(server.baseUrl() + QStringLiteral("/moved"), options));
        QVERIFY(!UpdateCheck::check(server.baseUrl() + QStringLiteral("/releases.html?ours"), options));
        QCOMPARE(server.requests().size(), 3);
    }

    // The demo answers for the page where the built-in endpoints look for it.
    void demoServesTheReleasePage() {
        const QUrl url(Endpoints::defaults().UPDATE_PAGE_URL);
        QCOMPARE(url.host().toLatin1(), DemoSites::releaseHost());
        QCOMPARE(url.path().toLatin1(), DemoSites::releasePath());
        ServedRequest request;
        request.method = "GET";
        request.host = DemoSites::releaseHost();
        request.path = DemoSites::releasePath();
        const ServedReply reply = DemoSites::handle(request);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, DemoSites::releaseNotesPage());
    }
};

int main(int argc, char** argv) {
    // The engine without its compiler, where backtracking shows. Qt reads this once, early.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    QCoreApplication app(argc, argv);
    tst_NewestVersion tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_newestversion.moc"
