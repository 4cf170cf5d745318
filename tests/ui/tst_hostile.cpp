#include "sources/animedb/AnimeSubject.h"
#include "base/Configuration.h"
#include "about/UpdateForm.h"
#include "HostileInput.h"
#include "common/ImageLoader.h"
#include "base/TextUtil.h"
#include "WindowHarness.h"
#include "search/ItemWidget.h"
#include "welcome/ContinueCard.h"
#include "search/SearchBarWidget.h"
#include "detail/EpisodeButton.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QAccessible>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <optional>

// The whole window against servers that stall, trickle, flood, loop or lie: every request must end
// within its limits with the flow's own failure line, and nothing from outside may freeze the window
// or make it allocate what the outside asks for.
namespace {

// Megabyte pages and titles under the sanitizers, on a loaded machine, take far longer than QtTest's
// default five seconds; a hang still ends at this limit.
constexpr int kWaitMs = 60000;

using TestSupport::pngDeclaring;
using TestSupport::vmKiB;

constexpr int kMiB = 1 << 20;
// Nesting that overflows a worker's stack when walked recursively.
constexpr int kDeep = 60000;
// Room for the note that says how much of a shortened text was left out.
constexpr int kNoteChars = 40;

QString searchFailed() {
    return QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！");
}
QString resolveFailed() {
    return QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
}

QString lastOf(const QStringList& lines) {
    return lines.isEmpty() ? QString() : lines.last();
}
int longestOf(const QStringList& lines) {
    int longest = 0;
    for (const QString& line : lines)
        longest = qMax(longest, int(line.size()));
    return longest;
}

// What a flow may take beyond the memory it started with: a few copies of a capped reply, far below
// an uncapped bomb's or picture's hundreds of megabytes.
constexpr qint64 kGrowthCeilingKiB = 512 * 1024;
QString grownSince(qint64 sizeBeforeKiB) {
    const qint64 grown = vmKiB("VmPeak") - sizeBeforeKiB;
    return sizeBeforeKiB > 0 && grown < kGrowthCeilingKiB ? QString()
                                                          : QStringLiteral("%1 KiB more").arg(grown);
}

// One search hit; title and latest are raw JSON, so they may be anything.
QByteArray hit(const QByteArray& path, const QByteArray& thumb, const QByteArray& title,
               const QByteArray& latest = "\"\"") {
    return "{\"url\":\"" + path + "\",\"thumb\":\"" + thumb + "\",\"title\":" + title +
           ",\"lianzaijs\":" + latest + ",\"area\":\"\",\"time\":\"\",\"star\":\"\"}";
}

QString longText(int chars) {
    const QString piece = QStringLiteral("很长的名字Abc");
    QString text;
    text.reserve(chars + piece.size());
    while (text.size() < chars)
        text += piece;
    text.truncate(chars);
    return text;
}

// Site text that looks like markup or carries "&", as a title and an episode name: shown as sent.
struct SiteText {
    const char* row;
    QString title;
    QString episode;
};
const QList<SiteText>& siteTexts() {
    static const QList<SiteText> texts = {
        {"1 MB title, episode with &&", longText(kMiB), QStringLiteral("A&&B")},
        {"title only a tag, episode with &", QStringLiteral("<br>"), QStringLiteral("Tom & Jerry")},
        {"bold title, & before a digit", QStringLiteral("<b>x</b>"), QStringLiteral("&1")},
        {"entity beside a tag", QStringLiteral("x&lt;y<br>"), QStringLiteral("第1集 &lt;<i>")},
        {"local picture", QStringLiteral("<img src=\"resource/imgs/logo.png\">"),
         QStringLiteral("<img src=x>")},
    };
    return texts;
}

// A JSON string holding text.
QByteArray jsonString(const QString& text) {
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// What a reader of the screen gets from a widget: a label's markup already rendered, a button's
// shortcut markers already taken out.
QString accessibleText(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

// What a tooltip shows, white space folded: Qt takes text that looks like markup as rich text.
QString shownToolTip(QWidget* w) {
    const QString tip = w->toolTip();
    if (!Qt::mightBeRichText(tip))
        return tip.simplified();
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText().simplified();
}

// The ways a server holds or floods a request without ever giving a usable answer.
std::optional<ServedReply> holdOrFlood(const QByteArray& kind, const ServedRequest& req,
                                       const QByteArray& bomb) {
    ServedReply r;
    if (kind == "stall") {
        r.stall = true;
    } else if (kind == "trickle") {
        // Never quiet long enough for the stall limit: only the total limit ends it.
        r.trickleBytes = 16;
        r.trickleIntervalMs = 300;
        r.endlessChunk = QByteArray(16, ' ');
    } else if (kind == "endless") {
        r.body = "[";
        r.endlessChunk = QByteArray(64 * 1024, ' ');
    } else if (kind == "bomb") {
        r.bodyIsGzip = true;
        r.body = bomb;
    } else if (kind == "loop") {
        return ServedReply::redirect(req.target);
    } else {
        return std::nullopt;
    }
    return r;
}

} // namespace

class tst_Hostile : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    std::unique_ptr<TestSupport::RecordingPlayer> player;

    // Made before the server starts; its thread only reads them.
    QByteArray bomb;
    QByteArray hugePng;
    QString longName;
    QByteArray longSearchReply, lineSearchReply, deepSearchReply;
    QByteArray longSeriesPage, lineSeriesPage, deepSeriesPage;
    QByteArray longAddressReply;
    QByteArray hugeReleasePage, lineReleasePage;

    ServedReply serve(const ServedRequest& req) const;
    ServedReply searchReply(const QByteArray& word, const ServedRequest& req) const;
    ServedReply seriesReply(const ServedRequest& req) const;
    ServedReply resolverReply(const QByteArray& suffix, const ServedRequest& req) const;
    ServedReply coverReply(const ServedRequest& req) const;
    ServedReply releaseReply(const ServedRequest& req) const;

    // With releasePage, the update check runs against that page of the release-notes host.
    void openWindow(qint64 pageCap = 0, long stallSeconds = 2, long totalSeconds = 3,
                    const QString& releasePage = QString()) {
        NetContext net = TestSupport::netVia(*server, stallSeconds, totalSeconds);
        if (pageCap > 0)
            net.http.page.maxBodyBytes = pageCap;
        h.checkUpdate = !releasePage.isEmpty();
        if (h.checkUpdate)
            net.endpoints.UPDATE_PAGE_URL =
                QStringLiteral("http://lumora.example.org/%1.html").arg(releasePage);
        h.open(net);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    // The next search the user tries goes through to its end.
    void nextSearchCompletes() {
        h.search(QStringLiteral("empty"));
        QTRY_COMPARE_WITH_TIMEOUT(lastOf(h.console1()), QStringLiteral("「empty」搜索完成！共0项结果."),
                                  kWaitMs);
        QCOMPARE(h.page(), TestSupport::Page::NoResult);
    }
    EpisodeButton* episodeButton(int index) const {
        QLayoutItem* item = h.gridBtns()->itemAtPosition(index / 7, index % 7);
        return item ? qobject_cast<EpisodeButton*>(item->widget()) : nullptr;
    }
    ItemWidget* card(int index) const {
        QLayoutItem* item = h.grid()->itemAt(index);
        return item ? qobject_cast<ItemWidget*>(item->widget()) : nullptr;
    }
    static QString resolverLink(const QString& suffix) {
        return Endpoints::defaults().RESOLVER1_URL + QStringLiteral("?time=1&url=") + suffix;
    }
    int releaseRequests() const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            n += r.host == "lumora.example.org";
        return n;
    }
    int coverRequests() const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            n += r.host == "img.anime-site1.com";
        return n;
    }
    QStringList played() const { return player->played(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void searchAgainstHostileServer_data();
    void searchAgainstHostileServer();
    void searchHeldBySilentServerGivesWay();
    void episodeListAgainstHostileSeriesPage_data();
    void episodeListAgainstHostileSeriesPage();
    void resolverThatHoldsTheRequest_data();
    void resolverThatHoldsTheRequest();
    void megabyteAddressIsShownShortened();
    void coverAgainstHostileServer_data();
    void coverAgainstHostileServer();
    void closingWindowEndsHangingCovers();
    void megabyteTitleAndEpisodeNameShowShortened();
    void siteTextShownAsSent_data();
    void siteTextShownAsSent();
    void updateCheckAgainstHostilePage_data();
    void updateCheckAgainstHostilePage();
};

ServedReply tst_Hostile::serve(const ServedRequest& req) const {
    if (req.host == "api.anime-site1.com")
        return searchReply(req.queryValue("q"), req);
    if (req.host == "www.anime-site1.com")
        return seriesReply(req);
    if (req.host == "jx.anime-site1.com")
        return resolverReply(req.queryValue("url"), req);
    if (req.host == "img.anime-site1.com")
        return coverReply(req);
    if (req.host == "lumora.example.org")
        return releaseReply(req);
    return ServedReply::notFound();
}

ServedReply tst_Hostile::searchReply(const QByteArray& word, const ServedRequest& req) const {
    if (word == "empty")
        return ServedReply::text("[]", "application/json");
    if (word == "line")
        return ServedReply::text(lineSearchReply, "application/json");
    if (word == "deep")
        return ServedReply::text(deepSearchReply, "application/json");
    if (word == "long")
        return ServedReply::text(longSearchReply, "application/json");
    // "text-N": one hit whose every text field is siteTexts()[N]'s title.
    if (word.startsWith("text-")) {
        const QByteArray t = jsonString(siteTexts().value(word.mid(5).toInt()).title);
        // The series page /acg/textX/ lists one episode named siteTexts()[N].episode (X = 'a' + N).
        const QByteArray series = "/acg/text" + QByteArray(1, char('a' + word.mid(5).toInt())) + "/";
        return ServedReply::text("[{\"url\":\"" + series + "\",\"thumb\":\"\",\"title\":" + t +
                                     ",\"lianzaijs\":" + t + ",\"area\":" + t + ",\"time\":" + t +
                                     ",\"star\":" + t + "}]",
                                 "application/json");
    }
    // "covers-KIND-COUNT": COUNT hits whose covers the cover server answers as KIND.
    if (word.startsWith("covers-")) {
        const QList<QByteArray> parts = word.split('-');
        QByteArray list;
        for (int i = 0; i < parts.value(2).toInt(); ++i)
            list += (i ? "," : "") + hit("/acg/" + QByteArray::number(i + 1) + "/",
                                         "http://img.anime-site1.com/cover/" + parts.value(1) + "/" +
                                             QByteArray::number(i) + ".png",
                                         "\"封面" + QByteArray::number(i) + "\"");
        return ServedReply::text("[" + list + "]", "application/json");
    }
    return holdOrFlood(word, req, bomb).value_or(ServedReply::notFound());
}

ServedReply tst_Hostile::seriesReply(const ServedRequest& req) const {
    static const QRegularExpression page(QStringLiteral("^/acg/([a-z]+)/(1\\.html)?$"));
    static const QRegularExpression script(QStringLiteral("^/js/([a-z]+)\\.js$"));
    const QString path = QString::fromLatin1(req.path);
    if (const QRegularExpressionMatch m = page.match(path); m.hasMatch()) {
        const QByteArray kind = m.captured(1).toLatin1();
        if (!m.captured(2).isEmpty())
            return ServedReply::text("<html><head><title>1</title></head><script type=\"text/javascript\" "
                                     "src=\"http://www.anime-site1.com/js/" +
                                         kind + ".js\"></script><body></body></html>",
                                     "text/html; charset=utf-8");
        if (kind == "long")
            return ServedReply::text(longSeriesPage, "text/html; charset=utf-8");
        if (kind.startsWith("text"))
            return ServedReply::text("<html><body><ul><li><a href=\"/acg/" + kind + "/1.html\">" +
                                         siteTexts().value(kind.at(4) - 'a').episode.toUtf8() +
                                         "</a></li></ul></body></html>",
                                     "text/html; charset=utf-8");
        if (kind == "line")
            return ServedReply::text(lineSeriesPage, "text/html; charset=utf-8");
        if (kind == "deep")
            return ServedReply::text(deepSeriesPage, "text/html; charset=utf-8");
        return holdOrFlood(kind, req, bomb).value_or(ServedReply::notFound());
    }
    if (const QRegularExpressionMatch m = script.match(path); m.hasMatch())
        return ServedReply::text("urls[1]=\"" + m.captured(1).toLatin1() + ".mp4,x\";\n",
                                 "application/javascript");
    return ServedReply::notFound();
}

ServedReply tst_Hostile::resolverReply(const QByteArray& suffix, const ServedRequest& req) const {
    if (suffix == "long")
        return ServedReply::text(longAddressReply, "application/json");
    if (std::optional<ServedReply> r = holdOrFlood(suffix, req, bomb))
        return *r;
    return ServedReply::text("{\"code\":200,\"url\":\"http:\\/\\/media.anime-site1.com\\/v\\/" + suffix +
                                 "\"}",
                             "application/json");
}

ServedReply tst_Hostile::coverReply(const ServedRequest& req) const {
    // /cover/KIND/INDEX.png
    const QByteArray kind = req.path.split('/').value(2);
    if (kind == "huge")
        return ServedReply::text(hugePng, "image/png");
    return holdOrFlood(kind, req, bomb).value_or(ServedReply::notFound());
}

ServedReply tst_Hostile::releaseReply(const ServedRequest& req) const {
    // /KIND.html
    const QByteArray kind = req.path.mid(1).split('.').value(0);
    if (kind == "huge")
        return ServedReply::text(hugeReleasePage, "text/html; charset=utf-8");
    if (kind == "line")
        return ServedReply::text(lineReleasePage, "text/html; charset=utf-8");
    if (kind == "gbk")
        // "V1.3.0 正式版" in GBK: a notice if it were read as anything but UTF-8.
        return ServedReply::text("<h3 id=\"v\">V1.3.0 \xd5\xfd\xca\xbd\xb0\xe6</h3>",
                                 "text/html; charset=gbk");
    return holdOrFlood(kind, req, bomb).value_or(ServedReply::notFound());
}

void tst_Hostile::initTestCase() {
    HttpClient::globalInit();
    folder = std::make_unique<TestSupport::WorkingFolder>();
    player = std::make_unique<TestSupport::RecordingPlayer>(*folder);

    bomb = gzipBomb(200LL * 1000 * 1000);
    hugePng = pngDeclaring(20000);
    // Without this the cover cases would prove nothing.
    QBuffer probe(&hugePng);
    QVERIFY(probe.open(QIODevice::ReadOnly));
    QCOMPARE(QImageReader(&probe).size(), QSize(20000, 20000));

    longName = longText(kMiB);
    const QByteArray longJson = "\"" + longName.toUtf8() + "\"";
    longSearchReply =
        "[" + hit("/acg/long/", "http://img.anime-site1.com/cover/none/0.png", longJson, longJson) + "]";
    // 5 MB on one line that parses, then lacks a key.
    lineSearchReply = "[{\"url\":\"/acg/1/\",\"thumb\":\"\",\"title\":\"" + QByteArray(5 * kMiB, 'x') +
                      "\",\"lianzaijs\":\"\",\"area\":\"\",\"time\":\"\"}]";
    deepSearchReply = "[" + hit("/acg/1/", "", QByteArray(kDeep, '[') + QByteArray(kDeep, ']')) + "]";

    longSeriesPage = "<html><body><ul><li><a href=\"/acg/long/1.html\">" + longName.toUtf8() +
                     "</a></li></ul></body></html>";
    // 5 MB of link starts on one line, none of them closed.
    const QByteArray start = "<a href=\"/acg/line/1.html\">";
    lineSeriesPage = start.repeated(5 * kMiB / start.size());
    deepSeriesPage = QByteArray("<ul>").repeated(kDeep) + QByteArray("</ul>").repeated(kDeep);
    // About 1 MB, just within the resolver's body cap.
    longAddressReply =
        "{\"code\":200,\"url\":\"http:\\/\\/media.anime-site1.com\\/" + QByteArray(1000 * 1000, 'a') + "\"}";

    // 50 MB whose newer version stands at the very end: only a read past the cap would find it.
    hugeReleasePage = QByteArray(50 * kMiB, ' ') + "<h3 id=\"v\">V1.3.0</h3>";
    // 5 MB of headings that never close on one line.
    lineReleasePage = QByteArray("<h3 id=\"v\">V1.3.0").repeated(5 * kMiB / 17);

    server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(server->listen());
}

void tst_Hostile::init() {
    server->clearRequests();
    player->clear();
}

void tst_Hostile::cleanup() {
    if (h.window)
        QVERIFY(h.idle());
    h.close();
    // Covers and players run outside the window's own workers.
    QVERIFY(ImageLoader::instance()->waitForDone(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kWaitMs);
}

void tst_Hostile::searchAgainstHostileServer_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<qint64>("pageCap");
    QTest::newRow("never answers") << QStringLiteral("stall") << qint64(kMiB);
    QTest::newRow("trickles forever") << QStringLiteral("trickle") << qint64(kMiB);
    QTest::newRow("endless body") << QStringLiteral("endless") << qint64(kMiB);
    QTest::newRow("gzip bomb of 200 MB") << QStringLiteral("bomb") << qint64(kMiB);
    QTest::newRow("redirect loop") << QStringLiteral("loop") << qint64(kMiB);
    // Within the cap, so the whole line is read and parsed.
    QTest::newRow("5 MB on one line") << QStringLiteral("line") << qint64(8 * kMiB);
    QTest::newRow("title nested 60000 deep") << QStringLiteral("deep") << qint64(kMiB);
}

void tst_Hostile::searchAgainstHostileServer() {
    QFETCH(QString, word);
    QFETCH(qint64, pageCap);
    openWindow(pageCap);
    const qint64 sizeBefore = vmKiB("VmSize");
    h.search(word);
    QVERIFY(h.idle());
    const QString grown = grownSince(sizeBefore);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(h.console1()), searchFailed(), kWaitMs);
    QCOMPARE(h.console1().count(searchFailed()), 1);
    QVERIFY(!h.consoleView(1)->toPlainText().contains(QStringLiteral("搜索完成")));
    QCOMPARE(h.page(), TestSupport::Page::Results);
    QCOMPARE(h.grid()->count(), 0);
    QVERIFY(h.results().isEmpty());
    nextSearchCompletes();
}

void tst_Hostile::searchHeldBySilentServerGivesWay() {
    openWindow(kMiB);
    h.search(QStringLiteral("stall"));
    QVERIFY(h.isRunning(_MainForm::Job::Search));
    h.search(QStringLiteral("empty"));
    QCOMPARE(lastOf(h.console1()), QStringLiteral("正在搜索中！请稍后再试！"));
    // The stall limit frees the search, and the next one is taken.
    QVERIFY(h.idle());
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(h.console1()), searchFailed(), kWaitMs);
    nextSearchCompletes();
    QCOMPARE(h.console1().count(QStringLiteral("正在搜索中！请稍后再试！")), 1);
}

void tst_Hostile::episodeListAgainstHostileSeriesPage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("pageCap");
    QTest::newRow("never answers") << QStringLiteral("stall") << qint64(kMiB);
    QTest::newRow("trickles forever") << QStringLiteral("trickle") << qint64(kMiB);
    QTest::newRow("endless body") << QStringLiteral("endless") << qint64(kMiB);
    QTest::newRow("gzip bomb of 200 MB") << QStringLiteral("bomb") << qint64(kMiB);
    QTest::newRow("redirect loop") << QStringLiteral("loop") << qint64(kMiB);
    QTest::newRow("5 MB of unclosed links on one line") << QStringLiteral("line") << qint64(8 * kMiB);
    QTest::newRow("lists nested 60000 deep") << QStringLiteral("deep") << qint64(kMiB);
}

void tst_Hostile::episodeListAgainstHostileSeriesPage() {
    QFETCH(QString, kind);
    QFETCH(qint64, pageCap);
    openWindow(pageCap);
    SearchItem item;
    item.url = Endpoints::defaults().SITE1_ORIGIN + QStringLiteral("/acg/%1/").arg(kind);
    item.cover = QStringLiteral("http://img.anime-site1.com/cover/none/0.png");
    item.title = QStringLiteral("敌意");
    const qint64 sizeBefore = vmKiB("VmSize");
    h.openSeries(item);
    // Scanning 5 MB of unclosed links is slow under the sanitizers on a loaded machine; what matters
    // is that it ends.
    QVERIFY(h.idle(120000));
    const QString grown = grownSince(sizeBefore);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));
    QVERIFY(h.scrollBtns()->findChildren<EpisodeButton*>().isEmpty());
    QVERIFY(!h.btnGetAllLinks()->isEnabled());
    QVERIFY(!h.console2().contains(QStringLiteral("番剧获取完毕!")));
    QVERIFY(h.episodes().isEmpty());
    QCOMPARE(h.page(), TestSupport::Page::Detail);
    nextSearchCompletes();
}

void tst_Hostile::resolverThatHoldsTheRequest_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("never answers") << QStringLiteral("stall");
    QTest::newRow("trickles forever") << QStringLiteral("trickle");
}

void tst_Hostile::resolverThatHoldsTheRequest() {
    QFETCH(QString, kind);
    openWindow();
    const int mark = h.console2().size();
    h.play(QStringLiteral("第1集"), resolverLink(kind));
    // The limits are 2 s without a byte and 3 s in all; the program's own are 10 s and 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(h.console2()), resolveFailed(), 10000);
    QCOMPARE(h.console2().mid(mark), (QStringList{QStringLiteral("正在播放：第1集"), resolveFailed()}));
    QVERIFY(h.idle());
    QVERIFY(played().isEmpty());
}

void tst_Hostile::megabyteAddressIsShownShortened() {
    openWindow();
    const QString start =
        QStringLiteral("真实视频播放链接：http://media.anime-site1.com/") + QString(100, QLatin1Char('a'));
    const auto addressLine = [this, &start] {
        for (const QString& line : h.console2())
            if (line.startsWith(start))
                return line;
        return QString();
    };
    QElapsedTimer clock;
    clock.start();
    h.play(QStringLiteral("长地址"), resolverLink(QStringLiteral("long")));
    QTRY_VERIFY_WITH_TIMEOUT(!addressLine().isEmpty(), kWaitMs);
    QVERIFY2(addressLine().size() <= TextUtil::kConsoleChars + kNoteChars,
             qPrintable(QString::number(addressLine().size())));
    // What the user sees: the console painted with the entry in view, then a click queued behind it.
    QVERIFY(!h.consoleView(2)->grab().isNull());
    QTimer::singleShot(0, h.window.get(), [this] {
        h.play(QStringLiteral("第2集"), resolverLink(QStringLiteral("short.mp4")));
    });
    QTRY_COMPARE_WITH_TIMEOUT(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第2集"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        h.console2().contains(QStringLiteral("真实视频播放链接：http://media.anime-site1.com/v/short.mp4")),
        kWaitMs);
    qInfo("1 MB address shown and the next episode resolved after %lld ms", clock.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(lastOf(played()), QStringLiteral("1|http://media.anime-site1.com/v/short.mp4"),
                              kWaitMs);
    QVERIFY(longestOf(h.console2()) <= TextUtil::kConsoleChars + kNoteChars);
}

void tst_Hostile::coverAgainstHostileServer_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("emptyPicture");
    QTest::newRow("declares 20000x20000 pixels") << QStringLiteral("huge") << true;
    QTest::newRow("never answers") << QStringLiteral("stall") << false;
    QTest::newRow("trickles forever") << QStringLiteral("trickle") << false;
}

void tst_Hostile::coverAgainstHostileServer() {
    QFETCH(QString, kind);
    QFETCH(bool, emptyPicture);
    openWindow();
    const qint64 sizeBefore = vmKiB("VmSize");
    h.search(QStringLiteral("covers-%1-1").arg(kind));
    QTRY_VERIFY_WITH_TIMEOUT(card(0), kWaitMs);
    QLabel* cover = card(0)->item.lblCover;
    const QString gradient = cover->styleSheet();
    QVERIFY(gradient.contains(QStringLiteral("qlineargradient")));
    QTRY_COMPARE_WITH_TIMEOUT(coverRequests(), 1, kWaitMs);
    QVERIFY(ImageLoader::instance()->waitForDone(kWaitMs));
    QCoreApplication::processEvents();
    // A failed download leaves the label alone; a refused picture sets an empty one.
    QCOMPARE(cover->hasScaledContents(), emptyPicture);
    QVERIFY(cover->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(cover->styleSheet(), gradient);
    // Trusting the header would reserve gigabytes for the pixels.
    const QString grown = grownSince(sizeBefore);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));
}

void tst_Hostile::closingWindowEndsHangingCovers() {
    // Limits far beyond the waits below: only cancellation ends these transfers in time.
    openWindow(0, 30, 60);
    h.search(QStringLiteral("covers-stall-24"));
    QTRY_COMPARE_WITH_TIMEOUT(h.grid()->count(), 24, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(coverRequests(), ImageLoader::maxTransfers(), kWaitMs);
    h.close();
    QVERIFY(ImageLoader::instance()->waitForDone(20000));
    QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kWaitMs);
    // The queued ones were never sent.
    QCOMPARE(coverRequests(), ImageLoader::maxTransfers());
}

void tst_Hostile::megabyteTitleAndEpisodeNameShowShortened() {
    const int label = TextUtil::kLabelChars + kNoteChars;
    const int console = TextUtil::kConsoleChars + kNoteChars;
    openWindow(0, 2, 20);
    h.search(QStringLiteral("long"));
    QTRY_VERIFY_WITH_TIMEOUT(card(0), kWaitMs);
    ItemWidget* first = card(0);
    QCOMPARE(h.results().size(), 1);
    QCOMPARE(h.results()[0].title, longName);
    QCOMPARE(h.results()[0].latest, longName);
    QCOMPARE(first->item.params.title, longName);
    QVERIFY(first->item.lblTitle->text().startsWith(longName.left(100)));
    QVERIFY(first->item.lblTitle->text().size() <= label);
    QVERIFY(first->item.lblTitle->toolTip().size() <= console);
    QVERIFY(first->item.lblLatest->text().size() <= QStringLiteral("最新至：").size() + label);
    QVERIFY(!first->grab().isNull());

    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(h.page(), TestSupport::Page::Detail);
    QVERIFY(h.lblTitle()->text().size() <= label);
    QVERIFY(h.idle());
    QTRY_VERIFY_WITH_TIMEOUT(episodeButton(0), kWaitMs);
    QVERIFY(lastOf(h.console2()).startsWith(QStringLiteral("「") + longName.left(100)));
    QCOMPARE(h.episodes().size(), 1);
    QCOMPARE(h.episodes().value(1).first, longName);
    QVERIFY(episodeButton(0)->text().startsWith(longName.left(100)));
    QVERIFY(episodeButton(0)->text().size() <= label);

    QTest::mouseClick(episodeButton(0), Qt::LeftButton);
    QVERIFY(h.lblLastPlayEpisodeNum()->text().size() <= label);
    QVERIFY(h.lblLastPlayEpisodeName()->text().size() <= label);
    QTRY_COMPARE_WITH_TIMEOUT(
        played(), QStringList{QStringLiteral("1|http://media.anime-site1.com/v/long.mp4")}, kWaitMs);
    QVERIFY(!h.window->grab().isNull());
    QVERIFY(longestOf(h.console1()) <= console);
    QVERIFY(longestOf(h.console2()) <= console);
    // The welcome page's card of such a series is cut before it is measured: shaping the whole
    // megabyte to elide it held the window for minutes under the sanitizers.
    ContinueEntry entry;
    entry.series.item.title = longName;
    entry.episode = longName;
    entry.position = 754;
    const ContinueCard continueCard(entry);
    for (QLabel* text : continueCard.findChildren<QLabel*>()) {
        QVERIFY(text->text().size() <= label + 20);
        QVERIFY(text->toolTip().size() <= console);
    }
}

void tst_Hostile::siteTextShownAsSent_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < siteTexts().size(); ++i)
        QTest::newRow(siteTexts()[i].row) << i;
}

// Card, detail labels, episode button and the last-played read-out show the site's text exactly as
// sent (shortened where long): no markup applied, no entity decoded, no picture loaded, no "&" taken
// for a shortcut.
void tst_Hostile::siteTextShownAsSent() {
    QFETCH(int, index);
    const SiteText text = siteTexts()[index];
    const QString title = TextUtil::elide(text.title, TextUtil::kLabelChars);
    const QString episode = TextUtil::elide(text.episode, TextUtil::kLabelChars);
    openWindow();
    h.search(QStringLiteral("text-%1").arg(index));
    QTRY_VERIFY_WITH_TIMEOUT(card(0), kWaitMs);
    ItemWidget* first = card(0);
    QCOMPARE(accessibleText(first->item.lblTitle), title);
    QCOMPARE(accessibleText(first->item.lblLatest), QStringLiteral("最新至：") + title);
    const QString tipText = TextUtil::elide(text.title, TextUtil::kConsoleChars).simplified();
    QCOMPARE(shownToolTip(first->item.lblTitle), tipText);
    // The same text as a rule's name on a card of every source, and on the welcome page's card.
    const QString source = text.title.left(40);
    first->setSource(source);
    QString shownSource = accessibleText(first->lblSource);
    if (shownSource.endsWith(QChar(0x2026)))
        shownSource.chop(1);
    QVERIFY2(!shownSource.isEmpty() && source.startsWith(shownSource), qPrintable(shownSource));
    ContinueEntry entry;
    entry.series.item.title = text.title;
    entry.episode = text.episode;
    const ContinueCard continueCard(entry);
    QStringList tips;
    for (QLabel* label : continueCard.findChildren<QLabel*>())
        if (!label->toolTip().isEmpty())
            tips << shownToolTip(label);
    QCOMPARE(tips, QStringList{tipText});

    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(h.page(), TestSupport::Page::Detail);
    for (QLabel* label : {h.lblTitle(), h.lblTime(), h.lblArea(), h.lblStars()})
        QCOMPARE(accessibleText(label), title);
    QVERIFY(h.idle());
    // The anime database's words on the same page: its tags and its summary.
    AnimeSubject facts;
    facts.tags = QStringList{text.title};
    facts.summary = text.title;
    h.showFacts(facts);
    QCOMPARE(accessibleText(h.lblType()), title);
    QCOMPARE(shownToolTip(h.lblSummary()), tipText);

    QTRY_VERIFY_WITH_TIMEOUT(episodeButton(0), kWaitMs);
    EpisodeButton* button = episodeButton(0);
    QCOMPARE(accessibleText(button), episode);
    QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(accessibleText(h.lblLastPlayEpisodeNum()), episode);
    QCOMPARE(accessibleText(h.lblLastPlayEpisodeName()), title);
    // The whole name still reaches the player and the log.
    QTRY_COMPARE_WITH_TIMEOUT(played().size(), 1, kWaitMs);
    QVERIFY2(played()[0].startsWith(QStringLiteral("1|http://media.anime-site1.com/v/")),
             qPrintable(played()[0]));
    QVERIFY(h.console2().contains(QStringLiteral("正在播放：") + episode));
}

void tst_Hostile::updateCheckAgainstHostilePage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("pageCap");
    QTest::newRow("never answers") << QStringLiteral("stall") << qint64(kMiB);
    QTest::newRow("trickles forever") << QStringLiteral("trickle") << qint64(kMiB);
    QTest::newRow("50 MB page") << QStringLiteral("huge") << qint64(kMiB);
    QTest::newRow("endless body") << QStringLiteral("endless") << qint64(kMiB);
    QTest::newRow("gzip bomb of 200 MB") << QStringLiteral("bomb") << qint64(kMiB);
    QTest::newRow("not UTF-8") << QStringLiteral("gbk") << qint64(kMiB);
    QTest::newRow("5 MB of unclosed headings on one line") << QStringLiteral("line") << qint64(8 * kMiB);
}

void tst_Hostile::updateCheckAgainstHostilePage() {
    QFETCH(QString, kind);
    QFETCH(qint64, pageCap);
    openWindow(pageCap, 2, 3, kind);
    const QString console2 = h.consoleView(2)->toPlainText();
    const qint64 sizeBefore = vmKiB("VmSize");
    QTRY_COMPARE_WITH_TIMEOUT(releaseRequests(), 1, kWaitMs);
    // While the check is out, the window goes on serving the user.
    nextSearchCompletes();
    QVERIFY(h.idle());
    QVERIFY(!h.isRunning(_MainForm::Job::UpdateCheck));
    const QString grown = grownSince(sizeBefore);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));
    // The failure is quiet: no notice, no console line.
    QTest::qWait(100);
    QVERIFY(!h.window->updateForm);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<UpdateForm*>(w));
    QCOMPARE(h.consoleView(2)->toPlainText(), console2);
    QCOMPARE(lastOf(h.console1()), QStringLiteral("「empty」搜索完成！共0项结果."));
    QCOMPARE(releaseRequests(), 1);
}

LUMORA_GUI_TEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
