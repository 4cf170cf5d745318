/*
 * Keeps the sample series in one constant list and answers id lookups, title searches and episode
 * naming from it. The list is built on the first call to all() and lives until the program ends,
 * so a pointer from byId stays valid, while search hands out copies. The site generators lean on
 * particular rows, for instance 2142, 2144 and 2145, so an id or episode count changed here
 * changes their pages.
 */
#include "DemoCatalogue.h"

const QList<DemoSeries>& DemoCatalogue::all() {
    // Values go by position, in the order the struct declares its fields. The five strings in a
    // row mean that a swapped pair still compiles. Blank fields, as in 2133, reach the pages as
    // blanks.
    static const QList<DemoSeries> series = {
        {2130, QStringLiteral("辉夜大小姐 演示篇"), QStringLiteral("12"), QStringLiteral("日本"),
         QStringLiteral("2019"), QStringLiteral("示例声优甲 示例声优乙"), 12},
        {2131, QStringLiteral("星屑少女的旅途"), QStringLiteral("第24集"), QStringLiteral("日本"),
         QStringLiteral("2020"), QStringLiteral("示例声优丙"), 24},
        {2132, QStringLiteral("少女与机械之心"), QStringLiteral("完结"), QStringLiteral("日本"),
         QStringLiteral("2018"), QStringLiteral(""), 13},
        {2133, QStringLiteral("魔法少女的午后茶会"), QStringLiteral("  "), QStringLiteral(""),
         QStringLiteral(""), QStringLiteral(""), 6},
        {2134, QStringLiteral("海边的少女侦探"), QStringLiteral("第8集"), QStringLiteral("中国大陆"),
         QStringLiteral("2021"), QStringLiteral("示例声优丁"), 8},
        {2135, QStringLiteral("少女剑士物语 第二季"), QStringLiteral("第3集"), QStringLiteral("日本"),
         QStringLiteral("2022"), QStringLiteral("示例声优戊"), 3},
        {2136, QStringLiteral("钢铁少女联盟"), QStringLiteral("第500集"), QStringLiteral("日本"),
         QStringLiteral("2003-2015"), QStringLiteral("示例声优己"), 500},
        {2137, QStringLiteral("少女们的星空电台"), QStringLiteral("第10集"), QStringLiteral("日本"),
         QStringLiteral("2020"), QStringLiteral(""), 10},
        {2138, QStringLiteral("图书馆少女的秘密"), QStringLiteral("第5集"), QStringLiteral("韩国"),
         QStringLiteral("2019"), QStringLiteral("示例声优庚"), 5},
        {2139, QStringLiteral("少女料理人"), QStringLiteral("第12集"), QStringLiteral("日本"),
         QStringLiteral("2017"), QStringLiteral(""), 12},
        {2140, QStringLiteral("雪国少女与狐狸"), QStringLiteral("第7集"), QStringLiteral("日本"),
         QStringLiteral("2016"), QStringLiteral("示例声优辛"), 7},
        {2141, QStringLiteral("机动少女 零"), QStringLiteral("第26集"), QStringLiteral("日本"),
         QStringLiteral("2011"), QStringLiteral(""), 26},
        {2142, QStringLiteral("猫咪咖啡馆日常"), QStringLiteral("第11集"), QStringLiteral("日本"),
         QStringLiteral("2021"), QStringLiteral("示例声优壬"), 11},
        {2143, QStringLiteral("时光邮差"), QStringLiteral("第9集"), QStringLiteral("中国大陆"),
         QStringLiteral("2023"), QStringLiteral("示例声优癸"), 9},
        {2144, QStringLiteral("Demo Quest & Friends"), QStringLiteral("EP4"), QStringLiteral("美国"),
         QStringLiteral("2024"), QStringLiteral("Sample Cast"), 4},
        // Its series page leaves episode 4 out of the list (see DemoSite1::unlisted).
        {2145, QStringLiteral("缺页的画册"), QStringLiteral("第9集"), QStringLiteral("日本"),
         QStringLiteral("2022"), QStringLiteral("示例声优子"), 9},
    };
    return series;
}

// A linear scan; null means an unknown id, which the page builders turn into an empty page.
const DemoSeries* DemoCatalogue::byId(int id) {
    for (const DemoSeries& s : all())
        if (s.id == id)
            return &s;
    return nullptr;
}

QList<DemoSeries> DemoCatalogue::search(const QString& word) {
    QList<DemoSeries> hits;
    const QString w = word.trimmed();
    // A blank word is ruled out here because contains() is true for an empty string, so each title
    // would match.
    for (const DemoSeries& s : all())
        if (!w.isEmpty() && s.title.contains(w, Qt::CaseInsensitive))
            hits.append(s);
    return hits;
}

QByteArray DemoCatalogue::episodeName(int episode, int count) {
    // A count of 500 gives width 3, so episode 7 reads 第007集; a count of 6 is raised to width 2
    // and gives 第07集.
    const int width = qMax(2, QString::number(count).size());
    return QStringLiteral("第%1集").arg(episode, width, 10, QLatin1Char('0')).toUtf8();
}
