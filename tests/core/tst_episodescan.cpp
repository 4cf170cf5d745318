/*
 * Feeds the same text to two readers of episode data and demands the same answer from both.
 * namesByNumber and candidatesByNumber are the reference, names and candidates the readers
 * measured against them. The table tests first tie the reference to written answers, so that mere
 * agreement on the generated texts carries weight. Special values in the expected column change
 * what a names row checks, and fixed seeds make the generated texts repeat from run to run.
 */
#include "jobs/Failure.h"
// The one-pass readers of the series page and the play-data script against the per-number searches
// they replace: hand-made edge cases with known answers, then generated pages and scripts.
#include "sources/CrawlInterfaces/EpisodeScan.h"

#include <QRandomGenerator>
#include <QtTest>

class TestEpisodeScan : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: names_data fills the table and names then runs once for each
    // row. The slots without such a partner run once.
    void names_data();
    void names();
    void namesOnGeneratedPages();
    void candidates_data();
    void candidates();
    void candidatesOnGeneratedScripts();
};

// The two-argument form of arg fills both places in one pass, so a "%1" or "%2" inside target is
// not replaced again.
static QString link(const QString& target, const QString& text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text);
}

// Marks a row without a written answer. names() recognises it by comparing the whole list, so no
// row may expect this single name as its real result.
static const QStringList kByEngine = {QStringLiteral("<decided by the engine>")};
// Marks a path that makes the pattern invalid: both readers fail rather than find no episode.
const QStringList kFails{QStringLiteral("<fails>")};

void TestEpisodeScan::names_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected"); // kByEngine: only the two scans are compared

    // The number follows the path directly, so the path has to bring its own closing slash.
    const QString p = QStringLiteral("/acg/7/");
    QTest::newRow("numbered list") << link(p + QStringLiteral("1.html"), QStringLiteral("第1集")) +
                                          QStringLiteral("\n") +
                                          link(p + QStringLiteral("2.html"), QStringLiteral("第2集"))
                                   << p << QStringList{QStringLiteral("第1集"), QStringLiteral("第2集")};
    // Names come out by number, not by place on the page: 2 stands first here, yet "a" of 1 leads
    // the result.
    QTest::newRow("list order does not matter") << link(p + QStringLiteral("2.html"), QStringLiteral("b")) +
                                                       link(p + QStringLiteral("1.html"), QStringLiteral("a"))
                                                << p << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // Number 4 has no link, so counting stops at 3 and "e" is dropped although its link is there.
    QTest::newRow("gap ends the list")
        << link(p + QStringLiteral("1.html"), QStringLiteral("a")) +
               link(p + QStringLiteral("2.html"), QStringLiteral("b")) +
               link(p + QStringLiteral("3.html"), QStringLiteral("c")) +
               link(p + QStringLiteral("5.html"), QStringLiteral("e"))
        << p << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The repeated 2 neither replaces the name nor adds an entry.
    QTest::newRow("first link of a number wins")
        << link(p + QStringLiteral("1.html"), QStringLiteral("a")) +
               link(p + QStringLiteral("2.html"), QStringLiteral("first")) +
               link(p + QStringLiteral("2.html"), QStringLiteral("second"))
        << p << QStringList{QStringLiteral("a"), QStringLiteral("first")};
    // The name of 2 spans two lines, so 2 counts as missing and the list ends after 1.
    QTest::newRow("name over a line break does not match")
        << link(p + QStringLiteral("1.html"), QStringLiteral("a")) +
               link(p + QStringLiteral("2.html"), QStringLiteral("b\nc"))
        << p << QStringList{QStringLiteral("a")};
    // A link that does not match leaves its number open, so the search must go on to a later link
    // with the same number.
    QTest::newRow("later one-line link of the number counts")
        << link(p + QStringLiteral("1.html"), QStringLiteral("x\ny")) + QStringLiteral("\n") +
               link(p + QStringLiteral("1.html"), QStringLiteral("ok"))
        << p << QStringList{QStringLiteral("ok")};
    // A name runs to the first closing tag, so the name of 1 contains the whole opening tag of 2.
    // That tag must still count as the start of 2, so a reader may not skip ahead to the end of a
    // name it has taken.
    QTest::newRow("link inside another link's text")
        << QStringLiteral("<a href=\"/acg/7/1.html\">one <a href=\"/acg/7/2.html\">two</a>") << p
        << QStringList{QStringLiteral("one <a href=\"/acg/7/2.html\">two"), QStringLiteral("two")};
    // A match up to the last closing tag would give "a</a>b" instead.
    QTest::newRow("shortest name") << QStringLiteral("<a href=\"/acg/7/1.html\">a</a>b</a>") << p
                                   << QStringList{QStringLiteral("a")};
    // An empty name is still an episode: the result is a list with one empty string, not an empty
    // list.
    QTest::newRow("empty name") << link(p + QStringLiteral("1.html"), QString()) << p
                                << QStringList{QString()};
    QTest::newRow("dot of .html is a wildcard")
        << link(p + QStringLiteral("1xhtml"), QStringLiteral("a")) << p << QStringList{QStringLiteral("a")};
    // "10html" is number 1 with the 0 in the place of the dot. A reader that takes all the digits
    // as the number would see 10, miss 1 and return nothing.
    QTest::newRow("wildcard swallows the last digit")
        << link(p + QStringLiteral("10html"), QStringLiteral("a")) +
               link(p + QStringLiteral("2.html"), QStringLiteral("b"))
        << p << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("wildcard is no line break")
        << link(p + QStringLiteral("1\nhtml"), QStringLiteral("a")) << p << QStringList();
    // This one character takes two QChar units. The wildcard must take both, or the reader would
    // look for "html" in the middle of the pair.
    QTest::newRow("wildcard is a whole character")
        << link(p + QStringLiteral("1") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("html"),
                QStringLiteral("a"))
        << p << QStringList{QStringLiteral("a")};
    // "01" is not accepted as a spelling of 1.
    QTest::newRow("leading zero") << link(p + QStringLiteral("01.html"), QStringLiteral("a")) << p
                                  << QStringList();
    QTest::newRow("other series") << link(QStringLiteral("/acg/8/1.html"), QStringLiteral("a")) << p
                                  << QStringList();
    // A page without links is an ordinary empty result, not a failure.
    QTest::newRow("no links") << QStringLiteral("<html><body>404 Not Found</body></html>") << p
                              << QStringList();
    // With an empty path the number comes right after the opening quote.
    QTest::newRow("empty path") << link(QStringLiteral("1.html"), QStringLiteral("a")) << QString()
                                << QStringList{QStringLiteral("a")};
    // What follows the path is the number, whatever digits the path ends in: "/acg/211.html" gives
    // 1 and "/acg/2112.html" gives 12. With no link for 2, the list ends after "a".
    QTest::newRow("path without closing slash")
        << link(QStringLiteral("/acg/211.html"), QStringLiteral("a")) +
               link(QStringLiteral("/acg/2112.html"), QStringLiteral("l"))
        << QStringLiteral("/acg/21") << QStringList{QStringLiteral("a")};
    // Whether a carriage return ends a line is left open here; the two readers only have to agree.
    QTest::newRow("carriage return in a name")
        << link(p + QStringLiteral("1.html"), QStringLiteral("a\rb")) << p << kByEngine;
    QTest::newRow("CRLF between links")
        << link(p + QStringLiteral("1.html"), QStringLiteral("a")) + QStringLiteral("\r\n") +
               link(p + QStringLiteral("2.html"), QStringLiteral("b\r\n"))
        << p << kByEngine;
    // The path is used as a pattern without escaping, so its dot matches the "x" in "/acgx7/".
    QTest::newRow("path with a dot") << link(QStringLiteral("/acgx7/1.html"), QStringLiteral("a"))
                                     << QStringLiteral("/acg.7/") << QStringList{QStringLiteral("a")};
    // A group in the path shifts the numbers of the capture groups after it, a trap for code that
    // fetches the name by a fixed group number.
    QTest::newRow("path with a group") << link(QStringLiteral("/acg/71/1.html"), QStringLiteral("a"))
                                       << QStringLiteral("/acg/(7)1/") << kByEngine;
    // 0xD800 is the first half of a surrogate pair with no second half, so the path is not valid
    // UTF-16.
    QTest::newRow("path with a lone surrogate")
        << link(QStringLiteral("/acg/7/1.html"), QStringLiteral("a"))
        << QStringLiteral("/acg/") + QChar(0xD800) + QStringLiteral("/") << kFails;
    // The parenthesis is never closed.
    QTest::newRow("path that is no valid pattern")
        << link(QStringLiteral("/acg/(7/1.html"), QStringLiteral("a")) << QStringLiteral("/acg/(7/")
        << kFails;
    // Found by fuzzing: these paths made every number match, so the list never ended.
    QTest::newRow("path with an alternative")
        << link(QStringLiteral("/acg/7/1.html"), QStringLiteral("a")) << QStringLiteral("/acg/|") << kFails;
    // Under (?x) a "#" starts a comment, so whatever is appended after the path, the number
    // included, drops out of the pattern. The bar in the row above has a similar effect: its left
    // side matches without any number.
    QTest::newRow("path with a comment") << link(QStringLiteral("/acg/7/1.html"), QStringLiteral("a"))
                                         << QStringLiteral("(?x)/acg/#") << kFails;
}

void TestEpisodeScan::names() {
    QFETCH(QString, page);
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    // Each reader must throw by itself, and there is no list to compare afterwards.
    if (expected == kFails) {
        QVERIFY_EXCEPTION_THROWN(EpisodeScan::namesByNumber(page, path), Failure);
        QVERIFY_EXCEPTION_THROWN(EpisodeScan::names(page, path), Failure);
        return;
    }
    // The reference is held to the written answer first, so a failure shows which of the two
    // readers is wrong.
    const QStringList reference = EpisodeScan::namesByNumber(page, path);
    if (expected != kByEngine)
        QCOMPARE(reference, expected);
    QCOMPARE(EpisodeScan::names(page, path), reference);
}

// Pieces that build the confusing spots: prefixes with and without digits, wildcard stand-ins,
// line breaks of every kind, nested starts, links of another series.
static QString randomPage(QRandomGenerator& rng) {
    // Pieces join into new cases: "/s/1", "2" and "html\">" in a row read as number 1 with the 2
    // in the place of the dot, while ".html\">" at the end makes it number 12.
    static const QStringList pieces = {QStringLiteral("<a href=\"/s/"),
                                       QStringLiteral("<a href=\"/s/1"),
                                       QStringLiteral("<a href=\"/s/2"),
                                       QStringLiteral("<a href=\"/t/1"),
                                       QStringLiteral("1"),
                                       QStringLiteral("2"),
                                       QStringLiteral("3"),
                                       QStringLiteral("0"),
                                       QStringLiteral("9"),
                                       QStringLiteral(".html\">"),
                                       QStringLiteral("html\">"),
                                       QStringLiteral("xhtml\">"),
                                       QStringLiteral("</a>"),
                                       QStringLiteral("</a"),
                                       QStringLiteral("\n"),
                                       QStringLiteral("\r\n"),
                                       QStringLiteral("\r"),
                                       QStringLiteral("a"),
                                       QStringLiteral("第"),
                                       QString::fromUtf8("\xF0\x9F\x98\x80"),
                                       QStringLiteral("\""),
                                       QStringLiteral(">"),
                                       QStringLiteral("<"),
                                       QString(QChar(0x2028)),
                                       QString(QChar(0x85))};
    QString page;
    // The upper end is excluded, so a page has 1 to 59 pieces.
    const int count = rng.bounded(1, 60);
    for (int i = 0; i < count; ++i)
        page += pieces.at(rng.bounded(pieces.size()));
    return page;
}

// A plausible list with faults sprinkled in, so that long runs of numbers are found.
static QString randomList(QRandomGenerator& rng) {
    QString page = QStringLiteral("<ul>\n");
    // Gives 0 to 39 entries; 0 leaves a list without links.
    const int count = rng.bounded(0, 40);
    for (int n = 1; n <= count; ++n) {
        // Values 0 to 6 each cause one fault and the other 33 leave the entry intact, so most
        // entries stay good and long runs survive.
        const int fault = rng.bounded(40);
        QString name = QStringLiteral("第%1集").arg(n);
        QString target = QStringLiteral("/s/%1.html").arg(n);
        if (fault == 0)
            continue; // a gap
        // Puts the line break after the first character, so the name no longer fits on one line.
        if (fault == 1)
            name.insert(1, QLatin1Char('\n'));
        if (fault == 2)
            target = QStringLiteral("/s/%1Xhtml").arg(n);
        // An opening tag without its own closing tag, for any number from 1 to n. Its text runs on
        // into the real link of n, and when it draws n itself it comes first and competes for that
        // name.
        if (fault == 3)
            page += QStringLiteral("<a href=\"/s/%1.html\">dup ").arg(rng.bounded(1, n + 1));
        // Leaves nothing between number and "html": 12 becomes "/s/12html", which reads as 1 with
        // the 2 as wildcard, and 5 becomes "/s/05html", which has a leading zero.
        if (fault == 4)
            target = QStringLiteral("/s/%1%2html").arg(n / 10).arg(n % 10);
        if (fault == 5)
            page += QStringLiteral("\r");
        // In about one case of three the line break is left out, so neighbouring links share a
        // line.
        page += link(target, name) + (rng.bounded(3) ? QStringLiteral("\n") : QString());
        // A second link for n after the regular one, which must not displace the first name.
        if (fault == 6)
            page += link(QStringLiteral("/s/%1.html").arg(n), QStringLiteral("second"));
    }
    return page + QStringLiteral("</ul>\n");
}

void TestEpisodeScan::namesOnGeneratedPages() {
    // The fixed seed yields the same pages in each run, so the page number in a failure message is
    // enough to find the page again.
    QRandomGenerator rng(20240611);
    int found = 0;
    for (int i = 0; i < 4000; ++i) {
        // Even turns give plausible lists, odd ones random pieces. Both draw from the same
        // generator, so an added or removed draw changes the pages after it.
        const QString page = i % 2 ? randomPage(rng) : randomList(rng);
        const QStringList reference = EpisodeScan::namesByNumber(page, QStringLiteral("/s/"));
        const QStringList fast = EpisodeScan::names(page, QStringLiteral("/s/"));
        // Percent encoding keeps line breaks and invisible characters readable in the message.
        if (fast != reference)
            QFAIL(qPrintable(QStringLiteral("page %1 differs: %2")
                                 .arg(i)
                                 .arg(QString::fromLatin1(page.toUtf8().toPercentEncoding()))));
        found += reference.size();
    }
    // Two readers that find nothing also agree. More than 4000 names over 4000 pages, over one a
    // page on average, shows that the comparison had something to compare.
    QVERIFY2(found > 4000, "the generator should produce real lists");
}

void TestEpisodeScan::candidates_data() {
    QTest::addColumn<QString>("script");
    // One list per episode, with episode 1 at index 0. The length of the outer list is also the
    // episode count handed to candidates().
    QTest::addColumn<QList<QStringList>>("expected");

    // A candidate is the text between the opening quote and the comma. Number 1 occurs under a and
    // b and collects both, while 3 never occurs and keeps an empty list.
    QTest::newRow("lists in text order")
        << QStringLiteral("a[1]=\"x,hd\";\na[2]=\"y,hd\";\nb[1]=\"z,hd\";\n")
        << QList<QStringList>{{QStringLiteral("x"), QStringLiteral("z")}, {QStringLiteral("y")}, {}};
    QTest::newRow("up to the first comma")
        << QStringLiteral("a[1]=\"x y,1,2\";") << QList<QStringList>{{QStringLiteral("x y")}, {}, {}};
    // The comma for 1 stands on the next line and does not count. For 2 the comma comes at once,
    // which gives an empty candidate rather than none.
    QTest::newRow("no comma on the line")
        << QStringLiteral("a[1]=\"x\";\n,\na[2]=\",\n") << QList<QStringList>{{}, {QString()}, {}};
    // The brackets must hold exactly the number: 11 and 01 are not 1, and "3 " with a space is not
    // 3.
    QTest::newRow("other numbers do not count")
        << QStringLiteral("a[11]=\"x,\na[01]=\"y,\na[3 ]=\"z,\n") << QList<QStringList>{{}, {}, {}};
    // The first match for 1 runs to the comma after q and swallows the inner [1]. The search goes
    // on behind that comma and finds s.
    QTest::newRow("one number never overlaps itself")
        << QStringLiteral("a[1]=\"p[1]=\"q,r[1]=\"s,")
        << QList<QStringList>{{QStringLiteral("p[1]=\"q"), QStringLiteral("s")}, {}, {}};
    // The text taken for 1 does not hide the [2] inside it, so a one-pass reader has to track the
    // end of the last match for each number separately.
    QTest::newRow("different numbers may overlap")
        << QStringLiteral("a[1]=\"p[2]=\"q,")
        << QList<QStringList>{{QStringLiteral("p[2]=\"q")}, {QStringLiteral("q")}, {}};
    // Number 4 is beyond the three asked for; it is ignored and does not lengthen the result.
    QTest::newRow("episodes beyond the count")
        << QStringLiteral("a[4]=\"x,") << QList<QStringList>{{}, {}, {}};
}

void TestEpisodeScan::candidates() {
    QFETCH(QString, script);
    QFETCH(QList<QStringList>, expected);
    const QVector<QStringList> fast = EpisodeScan::candidates(script, expected.size());
    // Checked before the loop, so that fast.at(i) stays in range.
    QCOMPARE(fast.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // Episode numbers start at 1 and indexes at 0.
        QCOMPARE(EpisodeScan::candidatesByNumber(script, i + 1), expected.at(i));
        QCOMPARE(fast.at(i), expected.at(i));
    }
}

void TestEpisodeScan::candidatesOnGeneratedScripts() {
    // Brackets and digits also come as loose pieces, so numbers such as 12 or 20 arise by chance,
    // and "[12]" tests that its first digit is not taken for episode 1.
    static const QStringList pieces = {QStringLiteral("["),       QStringLiteral("]=\""),
                                       QStringLiteral("[1]=\""),  QStringLiteral("[2]=\""),
                                       QStringLiteral("[12]=\""), QStringLiteral("1"),
                                       QStringLiteral("2"),       QStringLiteral("0"),
                                       QStringLiteral(","),       QStringLiteral(",hd,0\";\n"),
                                       QStringLiteral("\n"),      QStringLiteral("\r\n"),
                                       QStringLiteral("x.mp4"),   QStringLiteral(" "),
                                       QStringLiteral("\""),      QString::fromUtf8("\xE7\xAC\xAC")};
    QRandomGenerator rng(77);
    for (int i = 0; i < 4000; ++i) {
        QString script;
        const int count = rng.bounded(1, 50);
        for (int k = 0; k < count; ++k)
            script += pieces.at(rng.bounded(pieces.size()));
        // A count of 12 brings the two-digit "[12]" piece into range, while a chance 20 stays
        // outside it.
        const QVector<QStringList> fast = EpisodeScan::candidates(script, 12);
        // One pass has filled all twelve lists; the reference searches the script again for each
        // number.
        for (int e = 1; e <= 12; ++e)
            if (fast.at(e - 1) != EpisodeScan::candidatesByNumber(script, e))
                QFAIL(qPrintable(QStringLiteral("script %1, episode %2 differs: %3")
                                     .arg(i)
                                     .arg(e)
                                     .arg(QString::fromLatin1(script.toUtf8().toPercentEncoding()))));
    }
}

QTEST_GUILESS_MAIN(TestEpisodeScan)
#include "tst_episodescan.moc"
