#include "DemoBangumi.h"

#include "CoverPainter.h"
#include "DemoBangumiUser.h"
#include "DemoCatalogue.h"
#include "DemoSite2.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

struct Subject {
    int id;
    QString name;
    QString nameCn;
    QDate date;
    int weekday;  // 1 (Monday) to 7 on the calendar, 0 off it
    double score; // 0: not rated yet
    int episodes;
    QString platform;
    QStringList tags;
    QString hook;
};

// What the database adds to a series of the demo sites, by the series' id there.
struct SeriesFacts {
    int seriesId;
    QString name;
    int year; // when the site gives none
    double score;
    QStringList tags;
    QString hook;
};

struct AiringFacts {
    int id;
    int weekday;
    QString name;
    QString nameCn;
    double score;
    QStringList tags;
    QString hook;
};

constexpr int kSeriesIdBase = 300000;
// The same series as a film a little later: a matcher has to tell the two apart by year.
constexpr int kDecoyId = 312130;
constexpr int kDecoyOf = 2130;
// The series whose title on the sites is in Latin letters.
constexpr int kLatinTitled = 2144;
constexpr int kDefaultLimit = 10;
constexpr int kMaxLimit = 50;

const QList<SeriesFacts>& seriesFacts() {
    static const QList<SeriesFacts> facts = {
        {2130,
         QStringLiteral("輝夜お嬢様 試演篇"),
         2019,
         8.1,
         {QStringLiteral("校园"), QStringLiteral("恋爱"), QStringLiteral("搞笑")},
         QStringLiteral(
             "学生会里两位互不相让的干部，每天都在比谁先认输。一场场小小的心理战，把平凡的放学后变成了热闹的"
             "舞台。")},
        {2131,
         QStringLiteral("星屑少女の旅路"),
         2020,
         7.6,
         {QStringLiteral("奇幻"), QStringLiteral("冒险"), QStringLiteral("治愈")},
         QStringLiteral(
             "少女带着一盏会说话的提灯，沿着坠落的星屑走遍各个小镇。每到一处，她都要替一颗星星找回它的名"
             "字。")},
        {2132,
         QStringLiteral("少女と機械の心"),
         2018,
         7.2,
         {QStringLiteral("科幻"), QStringLiteral("机战"), QStringLiteral("剧情")},
         QStringLiteral(
             "一台退役的作业机械在废品站醒来，记忆里只剩下一个女孩的笑声。它决定找到她，弄明白自己为什么会"
             "难过。")},
        {2133,
         QStringLiteral("魔法少女の午後のお茶会"),
         2024,
         6.9,
         {QStringLiteral("魔法少女"), QStringLiteral("日常"), QStringLiteral("治愈")},
         QStringLiteral("打败怪物之后，魔法少女们还得赶回来准备下午茶。点心总是不够分，话题却永远聊不完。")},
        {2134,
         QStringLiteral("海辺の少女探偵"),
         2021,
         7.4,
         {QStringLiteral("推理"), QStringLiteral("悬疑"), QStringLiteral("原创")},
         QStringLiteral(
             "海边小镇的灯塔下，每周都有一件怪事等着被解开。放暑假的少女和她的旧相机，总能比警察先一步看"
             "到真相。")},
        {2135,
         QStringLiteral("少女剣士物語 第2期"),
         2022,
         7.0,
         {QStringLiteral("战斗"), QStringLiteral("奇幻"), QStringLiteral("续作")},
         QStringLiteral(
             "第二季里，少女剑士离开道场，踏上寻找失落名刀的路。旧日的对手成了同伴，新的敌人却藏在身边。")},
        {2136,
         QStringLiteral("鋼鉄少女連盟"),
         2003,
         7.8,
         {QStringLiteral("机战"), QStringLiteral("热血"), QStringLiteral("长篇")},
         QStringLiteral(
             "驾驶巨大钢铁躯体的少女们守护着城市，一守就是十多年。联盟里的新人来了又走，战斗从未停歇。")},
        {2137,
         QStringLiteral("少女たちの星空ラジオ"),
         2020,
         7.5,
         {QStringLiteral("音乐"), QStringLiteral("日常"), QStringLiteral("青春")},
         QStringLiteral(
             "深夜的校园广播站里，三个女孩偷偷开了一档只在晴天播出的节目。听众的来信，把她们的夏天一点点"
             "拼完整。")},
        {2138,
         QStringLiteral("図書館少女の秘密"),
         2019,
         6.8,
         {QStringLiteral("校园"), QStringLiteral("悬疑"), QStringLiteral("恋爱")},
         QStringLiteral(
             "旧图书馆最后一排书架的后面，藏着一扇不该存在的门。管理员少女守着它，也守着一个没人知道的约"
             "定。")},
        {2139,
         QStringLiteral("少女料理人"),
         2017,
         7.3,
         {QStringLiteral("美食"), QStringLiteral("日常"), QStringLiteral("喜剧")},
         QStringLiteral(
             "小镇餐馆的少女主厨每天只做一道菜，却总能做到客人心里。每一话都附有一份能照着做的家常菜谱。")},
        {2140,
         QStringLiteral("雪国少女と狐"),
         2016,
         8.0,
         {QStringLiteral("奇幻"), QStringLiteral("治愈"), QStringLiteral("季节")},
         QStringLiteral(
             "大雪封山的冬天，少女在神社后面捡到一只受伤的狐狸。雪化之前，它必须想起自己原本的模样。")},
        {2141,
         QStringLiteral("機動少女 ゼロ"),
         2011,
         7.1,
         {QStringLiteral("机战"), QStringLiteral("科幻"), QStringLiteral("战斗")},
         QStringLiteral(
             "编号为零的试作机只认一位驾驶员。为了不让它被拆解，少女必须在每一场模拟战里赢下来。")},
        {2142,
         QStringLiteral("ねこカフェの日常"),
         2021,
         7.7,
         {QStringLiteral("日常"), QStringLiteral("治愈"), QStringLiteral("动物")},
         QStringLiteral(
             "街角的猫咪咖啡馆里，店长、店员和十二只猫过着慢悠悠的日子。今天又是谁趴在了客人的键盘上？")},
        {2143,
         QStringLiteral("時の郵便屋さん"),
         2023,
         8.3,
         {QStringLiteral("奇幻"), QStringLiteral("剧情"), QStringLiteral("原创")},
         QStringLiteral(
             "有一家只送迟到信件的邮局。年轻的邮差骑着自行车，把写给过去和未来的信送到该收的人手里。")},
        {2144,
         QStringLiteral("Demo Quest & Friends"),
         2024,
         6.5,
         {QStringLiteral("冒险"), QStringLiteral("搞笑"), QStringLiteral("欧美")},
         QStringLiteral(
             "一支由新手组成的冒险小队，接下了王国里最不起眼的委托。他们打不过史莱姆，却总能交到新朋友。")},
        {2145,
         QStringLiteral("欠けたページの画集"),
         2022,
         7.9,
         {QStringLiteral("剧情"), QStringLiteral("治愈"), QStringLiteral("原创")},
         QStringLiteral("画家留下的画册缺了一页。女孩沿着画里的风景一处处寻找，想知道那一页上画的是谁。")},
        {2201,
         QStringLiteral("少女バンドの夏ライブ"),
         2023,
         7.0,
         {QStringLiteral("音乐"), QStringLiteral("青春"), QStringLiteral("校园")},
         QStringLiteral(
             "四个性格不合的女孩组成乐队，目标是夏日祭最后一场演出。排练室里吵个不停，舞台上却默契十足。")},
    };
    return facts;
}

// This season. On every day the first title is found by the demo sites under its Chinese name, the
// second only under its original name.
const QList<AiringFacts>& airingFacts() {
    static const QList<AiringFacts> facts = {
        {400101,
         1,
         QStringLiteral("輝夜お嬢様 新章"),
         QStringLiteral("辉夜大小姐"),
         7.9,
         {QStringLiteral("校园"), QStringLiteral("恋爱"), QStringLiteral("续作")},
         QStringLiteral("学生会换届之后，两人的较量换了一个新的战场。")},
        {400102,
         1,
         QStringLiteral("星屑少女"),
         QStringLiteral("星尘旅人"),
         7.4,
         {QStringLiteral("奇幻"), QStringLiteral("冒险"), QStringLiteral("原创")},
         QStringLiteral("从天上掉下来的少女没有名字，只记得自己要去最北边的车站。")},
        {400103,
         1,
         QStringLiteral("月夜のパン屋"),
         QStringLiteral("月夜面包房"),
         7.0,
         {QStringLiteral("日常"), QStringLiteral("美食"), QStringLiteral("治愈")},
         QStringLiteral("只在满月前后开门的面包店，卖的面包能让人梦见想见的人。")},
        {400104,
         1,
         QStringLiteral("カゼノトオリミチ"),
         QString(),
         6.6,
         {QStringLiteral("原创"), QStringLiteral("奇幻"), QStringLiteral("短片")},
         QStringLiteral("风经过的小路上，住着一群看不见的邮递员。")},

        {400201,
         2,
         QStringLiteral("ねこカフェの日常 おかわり"),
         QStringLiteral("猫咪咖啡馆"),
         7.6,
         {QStringLiteral("日常"), QStringLiteral("治愈"), QStringLiteral("续作")},
         QStringLiteral("咖啡馆搬到了新的街区，猫咪们也得重新认识邻居。")},
        {400202,
         2,
         QStringLiteral("魔法少女"),
         QStringLiteral("午后的魔女茶会"),
         7.1,
         {QStringLiteral("魔法少女"), QStringLiteral("日常"), QStringLiteral("原创")},
         QStringLiteral("退休的魔女们每周二下午聚在一起喝茶，顺便替镇上的人解决小麻烦。")},
        {400203,
         2,
         QStringLiteral("灯台守の少年"),
         QStringLiteral("灯塔守望者"),
         0,
         {QStringLiteral("剧情"), QStringLiteral("原创"), QStringLiteral("治愈")},
         QStringLiteral("少年接下了爷爷留下的灯塔，也接下了每晚必须点亮它的约定。")},

        {400301,
         3,
         QStringLiteral("時の郵便屋さん 続"),
         QStringLiteral("时光邮差"),
         8.2,
         {QStringLiteral("奇幻"), QStringLiteral("剧情"), QStringLiteral("续作")},
         QStringLiteral("邮局收到了一封寄往一百年后的信，邮差第一次不知道该往哪里骑。")},
        {400302,
         3,
         QStringLiteral("雪国少女"),
         QStringLiteral("雪原与白狐"),
         7.5,
         {QStringLiteral("奇幻"), QStringLiteral("治愈"), QStringLiteral("季节")},
         QStringLiteral("每年初雪那天，白狐都会来到村口，等一个约好回来的人。")},
        {400303,
         3,
         QStringLiteral("鉄道ぐらし"),
         QStringLiteral("铁道生活"),
         6.9,
         {QStringLiteral("日常"), QStringLiteral("旅行"), QStringLiteral("原创")},
         QStringLiteral("一家人把退役的旧车厢改成了家，沿着废弃的铁路慢慢旅行。")},
        {400304,
         3,
         QStringLiteral("ソラノハコ"),
         QString(),
         0,
         {QStringLiteral("科幻"), QStringLiteral("原创"), QStringLiteral("短片")},
         QStringLiteral("装着一小片天空的箱子，被送到了从没见过天空的地下城。")},
        {400305,
         3,
         QStringLiteral("放課後天文部"),
         QStringLiteral("放学后天文部"),
         7.2,
         {QStringLiteral("校园"), QStringLiteral("青春"), QStringLiteral("日常")},
         QStringLiteral("只有两名部员的天文部，要在学期末前拍下一颗彗星才能保住活动室。")},

        {400401,
         4,
         QStringLiteral("海辺の少女探偵 新シリーズ"),
         QStringLiteral("海边的少女侦探"),
         7.3,
         {QStringLiteral("推理"), QStringLiteral("悬疑"), QStringLiteral("续作")},
         QStringLiteral("暑假结束了，少女侦探把事务所搬进了学校的旧暗房。")},
        {400402,
         4,
         QStringLiteral("少女料理人"),
         QStringLiteral("小厨娘的餐桌"),
         7.0,
         {QStringLiteral("美食"), QStringLiteral("日常"), QStringLiteral("喜剧")},
         QStringLiteral("小厨娘开始教镇上的孩子们做菜，厨房从此再也没安静过。")},
        {400403,
         4,
         QStringLiteral("竜と古書店"),
         QStringLiteral("龙与旧书店"),
         7.7,
         {QStringLiteral("奇幻"), QStringLiteral("日常"), QStringLiteral("原创")},
         QStringLiteral("旧书店的店主其实是一条爱读书的龙，最怕的是有人在店里点火。")},
        {400404,
         4,
         QStringLiteral("ミライ通信"),
         QStringLiteral("未来通信"),
         0,
         {QStringLiteral("科幻"), QStringLiteral("校园"), QStringLiteral("原创")},
         QStringLiteral("旧手机每晚十二点会收到一条来自十年后的短信。")},

        {400501,
         5,
         QStringLiteral("少女剣士物語 第3期"),
         QStringLiteral("少女剑士物语"),
         7.1,
         {QStringLiteral("战斗"), QStringLiteral("奇幻"), QStringLiteral("续作")},
         QStringLiteral("名刀找回来了，刀里却住着一个不肯离开的灵魂。")},
        {400502,
         5,
         QStringLiteral("Demo Quest & Friends"),
         QStringLiteral("演示冒险团"),
         6.4,
         {QStringLiteral("冒险"), QStringLiteral("搞笑"), QStringLiteral("原创")},
         QStringLiteral("新手小队升了一级，委托却还是去找走丢的鸡。")},
        {400503,
         5,
         QStringLiteral("星降る港町"),
         QStringLiteral("星落港町"),
         7.8,
         {QStringLiteral("奇幻"), QStringLiteral("剧情"), QStringLiteral("原创")},
         QStringLiteral("每逢流星雨，港口就会漂来一只装着陌生人回忆的玻璃瓶。")},
        {400504,
         5,
         QStringLiteral("あおぞら農園"),
         QStringLiteral("蓝天农园"),
         6.8,
         {QStringLiteral("日常"), QStringLiteral("搞笑"), QStringLiteral("治愈")},
         QStringLiteral("城里长大的姐妹继承了一座山上的农园，第一件事是学会追鸭子。")},
        {400505,
         5,
         QStringLiteral("GEAR//HEART"),
         QString(),
         7.0,
         {QStringLiteral("机战"), QStringLiteral("科幻"), QStringLiteral("热血")},
         QStringLiteral("齿轮做的心脏只能跳一千次，驾驶员必须在那之前赢下战争。")},
        {400506,
         5,
         QStringLiteral("夜更けの喫茶店"),
         QStringLiteral("深夜咖啡店"),
         0,
         {QStringLiteral("日常"), QStringLiteral("剧情"), QStringLiteral("治愈")},
         QStringLiteral("凌晨一点才开门的咖啡店，只招待睡不着的人。")},

        {400601,
         6,
         QStringLiteral("欠けたページの画集 続章"),
         QStringLiteral("缺页的画册"),
         7.6,
         {QStringLiteral("剧情"), QStringLiteral("治愈"), QStringLiteral("续作")},
         QStringLiteral("找到的那一页背面，还写着画家没说完的话。")},
        // Only the second site carries this title.
        {400602,
         6,
         QStringLiteral("少女バンドの夏ライブ アンコール"),
         DemoSite2::quotedTitle(),
         7.2,
         {QStringLiteral("音乐"), QStringLiteral("青春"), QStringLiteral("续作")},
         QStringLiteral("夏日祭之后，乐队收到了去海边音乐节演出的邀请。")},
        {400603,
         6,
         QStringLiteral("星空"),
         QStringLiteral("夜空电波站"),
         7.4,
         {QStringLiteral("音乐"), QStringLiteral("日常"), QStringLiteral("原创")},
         QStringLiteral("山顶的小电台每晚只播一首歌，点歌的人从来不留名字。")},
        {400604,
         6,
         QStringLiteral("くもりのち晴れ"),
         QStringLiteral("阴转晴"),
         6.7,
         {QStringLiteral("日常"), QStringLiteral("校园"), QStringLiteral("恋爱")},
         QStringLiteral("总是带伞的男孩和从不带伞的女孩，在公交站台上躲了一整个雨季。")},

        {400701,
         7,
         QStringLiteral("機動少女 ゼロ リブート"),
         QStringLiteral("机动少女"),
         7.0,
         {QStringLiteral("机战"), QStringLiteral("科幻"), QStringLiteral("续作")},
         QStringLiteral("试作机零号被重新启动，可它记得的驾驶员已经不在了。")},
        {400702,
         7,
         QStringLiteral("秘密"),
         QStringLiteral("书架深处"),
         7.3,
         {QStringLiteral("悬疑"), QStringLiteral("校园"), QStringLiteral("原创")},
         QStringLiteral("借书卡上总有一个同样的名字，可学校里从没有过这个学生。")},
        {400703,
         7,
         QStringLiteral("からくり横丁"),
         QStringLiteral("机关小巷"),
         6.9,
         {QStringLiteral("日常"), QStringLiteral("搞笑"), QStringLiteral("治愈")},
         QStringLiteral("小巷里每家店都装着稀奇古怪的机关，连门铃都会讲冷笑话。")},
    };
    return facts;
}

int yearOf(const QString& time) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})"));
    const auto m = re.match(time);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QList<Subject> buildSubjects() {
    QList<DemoSeries> series = DemoCatalogue::all();
    series.append({2201, DemoSite2::quotedTitle(), QString(), QString(), QString(), QString(), 4});
    QList<Subject> all;
    for (const DemoSeries& s : series) {
        SeriesFacts facts{s.id,     s.title, 2020, 7.0, {QStringLiteral("原创"), QStringLiteral("动画")},
                          QString()};
        for (const SeriesFacts& f : seriesFacts())
            if (f.seriesId == s.id)
                facts = f;
        const int year = yearOf(s.time) ? yearOf(s.time) : facts.year;
        const int month = 1 + 3 * (s.id % 4);
        // The site's title is the original one there; the database gives it a Chinese name of its own.
        const QString nameCn = s.id == kLatinTitled ? QStringLiteral("演示冒险与伙伴") : s.title;
        all.append({kSeriesIdBase + s.id, facts.name, nameCn, QDate(year, month, 1 + s.id % 28), 0,
                    facts.score, s.episodes, QStringLiteral("TV"), facts.tags, facts.hook});
        if (s.id == kDecoyOf)
            all.append(
                {kDecoyId,
                 facts.name + QStringLiteral(" 劇場版"),
                 s.title + QStringLiteral(" 剧场版"),
                 QDate(year + 2, 12, 17),
                 0,
                 8.4,
                 1,
                 QStringLiteral("剧场版"),
                 {QStringLiteral("校园"), QStringLiteral("恋爱"), QStringLiteral("剧场版")},
                 QStringLiteral("毕业前的最后一次较量。一封写错名字的告白信，让整场文化祭乱成了一团。")});
    }
    const QDate seasonStart(2026, 10, 1);
    for (const AiringFacts& a : airingFacts()) {
        // The first of its weekday in the season, a week later for every other title.
        const QDate first = seasonStart.addDays((a.weekday - seasonStart.dayOfWeek() + 7) % 7);
        all.append({a.id, a.name, a.nameCn, first.addDays(a.id % 2 ? 0 : 7), a.weekday, a.score,
                    12 + a.id % 2, QStringLiteral("TV"), a.tags, a.hook});
    }
    return all;
}

const QList<Subject>& subjects() {
    static const QList<Subject> all = buildSubjects();
    return all;
}

const Subject* byId(int id) {
    for (const Subject& s : subjects())
        if (s.id == id)
            return &s;
    return nullptr;
}

int votesOf(const Subject& s) {
    return s.score > 0 ? 120 + (s.id * 37) % 2400 : 0;
}

int rankOf(const Subject& s) {
    return s.score > 0 ? int((10 - s.score) * 800) + s.id % 97 : 0;
}

// Votes per score from 1 to 10, heaped around the subject's own score.
QJsonObject counts(const Subject& s) {
    const int total = votesOf(s);
    double weights[10] = {};
    double sum = 0;
    for (int k = 1; k <= 10; ++k)
        sum += weights[k - 1] = std::max(0.0, 3.0 - std::abs(k - s.score));
    QJsonObject o;
    int given = 0;
    for (int k = 1; k <= 10; ++k) {
        const int n = sum > 0 ? int(total * weights[k - 1] / sum) : 0;
        given += n;
        o.insert(QString::number(k), n);
    }
    if (total > 0) {
        const QString peak = QString::number(qBound(1, qRound(s.score), 10));
        o.insert(peak, o.value(peak).toInt() + total - given);
    }
    return o;
}

QString picture(int id, char size) {
    return QStringLiteral("http://%1/pic/cover/%2/%3.png")
        .arg(QString::fromLatin1(DemoBangumi::pictureHost()), QString(QLatin1Char(size)))
        .arg(id);
}

QJsonObject images(int id) {
    return {{QStringLiteral("large"), picture(id, 'l')},
            {QStringLiteral("common"), picture(id, 'c')},
            {QStringLiteral("medium"), picture(id, 'm')},
            {QStringLiteral("small"), picture(id, 's')},
            {QStringLiteral("grid"), picture(id, 'g')}};
}

QString date(const Subject& s) {
    return s.date.toString(Qt::ISODate);
}

QJsonObject calendarItem(const Subject& s) {
    return {{QStringLiteral("id"), s.id},
            {QStringLiteral("url"), QStringLiteral("http://bgm.tv/subject/%1").arg(s.id)},
            {QStringLiteral("type"), 2},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("name_cn"), s.nameCn},
            {QStringLiteral("summary"), QString()},
            {QStringLiteral("air_date"), date(s)},
            {QStringLiteral("air_weekday"), s.weekday},
            {QStringLiteral("rating"), QJsonObject{{QStringLiteral("total"), votesOf(s)},
                                                   {QStringLiteral("count"), counts(s)},
                                                   {QStringLiteral("score"), s.score}}},
            {QStringLiteral("rank"), rankOf(s)},
            {QStringLiteral("images"), images(s.id)},
            {QStringLiteral("collection"), QJsonObject{{QStringLiteral("doing"), votesOf(s) * 2 + 35}}}};
}

QJsonObject subjectObject(const Subject& s) {
    QJsonArray tags;
    const QStringList names =
        s.tags + QStringList{QStringLiteral("%1年%2月").arg(s.date.year()).arg(s.date.month())};
    for (int i = 0; i < names.size(); ++i)
        tags.append(QJsonObject{{QStringLiteral("name"), names.at(i)},
                                {QStringLiteral("count"), std::max(1, votesOf(s) / (i + 2))}});
    const QString summary = s.hook + QStringLiteral("本作是演示站点虚构的作品，%1年%2月开播，共%3话。")
                                         .arg(s.date.year())
                                         .arg(s.date.month())
                                         .arg(s.episodes);
    return {{QStringLiteral("id"), s.id},
            {QStringLiteral("type"), 2},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("name_cn"), s.nameCn},
            {QStringLiteral("date"), date(s)},
            {QStringLiteral("platform"), s.platform},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("eps"), s.episodes},
            {QStringLiteral("total_episodes"), s.episodes},
            {QStringLiteral("rating"), QJsonObject{{QStringLiteral("rank"), rankOf(s)},
                                                   {QStringLiteral("total"), votesOf(s)},
                                                   {QStringLiteral("count"), counts(s)},
                                                   {QStringLiteral("score"), s.score}}},
            {QStringLiteral("score"), s.score},
            {QStringLiteral("rank"), rankOf(s)},
            {QStringLiteral("tags"), tags},
            {QStringLiteral("images"), images(s.id)},
            {QStringLiteral("image"), picture(s.id, 'l')}};
}

QString squeezed(const QString& text) {
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

ServedReply json(const QByteArray& body, int status = 200) {
    ServedReply r = ServedReply::text(body, "application/json; charset=utf-8");
    r.status = status;
    return r;
}

ServedReply problem(int status, const QString& title, const QString& description) {
    return json(QJsonDocument(QJsonObject{{QStringLiteral("title"), title},
                                          {QStringLiteral("description"), description}})
                    .toJson(QJsonDocument::Compact),
                status);
}

ServedReply notFound(const QString& what) {
    return problem(404, QStringLiteral("Not Found"), what);
}

ServedReply search(const ServedRequest& request) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return problem(400, QStringLiteral("Bad Request"),
                       QStringLiteral("request body is not a JSON object"));
    const QJsonValue keyword = doc.object().value(QStringLiteral("keyword"));
    if (!keyword.isString() || keyword.toString().trimmed().isEmpty())
        return problem(400, QStringLiteral("Bad Request"), QStringLiteral("keyword is required"));
    // Every subject here is an anime (type 2); a filter asking for other types finds nothing.
    const QJsonArray types =
        doc.object().value(QStringLiteral("filter")).toObject().value(QStringLiteral("type")).toArray();
    bool limitOk = false;
    bool offsetOk = false;
    const int limit = request.queryValue("limit").toInt(&limitOk);
    const int offset = request.queryValue("offset").toInt(&offsetOk);
    const int pageSize = limitOk && limit > 0 ? std::min(limit, kMaxLimit) : kDefaultLimit;
    const int from = offsetOk && offset > 0 ? offset : 0;
    if (!types.isEmpty() && !types.contains(2))
        return json(DemoBangumi::searchReply(QString(), pageSize, from));
    return json(DemoBangumi::searchReply(keyword.toString(), pageSize, from));
}

ServedReply coverPicture(const QByteArray& path) {
    static const QRegularExpression re(QStringLiteral("^/pic/cover/([lcmsg])/(\\d{1,9})\\.png$"));
    const auto m = re.match(QString::fromLatin1(path));
    if (!m.hasMatch())
        return notFound(QStringLiteral("no such picture"));
    const QSize size = QHash<QString, QSize>{
        {QStringLiteral("l"), {300, 420}},
        {QStringLiteral("c"), {150, 210}},
        {QStringLiteral("m"), {100, 140}},
        {QStringLiteral("s"), {48, 64}},
        {QStringLiteral("g"),
         {100, 100}}}.value(m.captured(1));
    // A series' subject shows the same picture as its site does.
    return ServedReply::text(CoverPainter::png(m.captured(2).toInt() % 100000, size.width(), size.height()),
                             "image/png");
}

} // namespace

bool DemoBangumi::serve(const ServedRequest& request, ServedReply* reply) {
    if (request.host == pictureHost()) {
        *reply =
            request.method == "GET" ? coverPicture(request.path) : notFound(QStringLiteral("no such page"));
        return true;
    }
    if (request.host != apiHost())
        return false;
    if (DemoBangumiUser::serve(request, reply))
        return true;
    static const QRegularExpression subjectPath(QStringLiteral("^/v0/subjects/(\\d{1,9})$"));
    const auto m = subjectPath.match(QString::fromLatin1(request.path));
    if (request.method == "GET" && request.path == "/calendar") {
        *reply = json(calendar());
    } else if (request.method == "POST" && request.path == "/v0/search/subjects") {
        *reply = search(request);
    } else if (request.method == "GET" && m.hasMatch()) {
        const QByteArray body = subject(m.captured(1).toInt());
        *reply = body.isEmpty() ? notFound(QStringLiteral("subject not found")) : json(body);
    } else {
        *reply = notFound(QStringLiteral("no such page"));
    }
    return true;
}

QByteArray DemoBangumi::calendar() {
    static const char* const kEnglish[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const QStringList chinese = {QStringLiteral("星期一"), QStringLiteral("星期二"),
                                        QStringLiteral("星期三"), QStringLiteral("星期四"),
                                        QStringLiteral("星期五"), QStringLiteral("星期六"),
                                        QStringLiteral("星期日")};
    static const QStringList japanese = {QStringLiteral("月耀日"), QStringLiteral("火耀日"),
                                         QStringLiteral("水耀日"), QStringLiteral("木耀日"),
                                         QStringLiteral("金耀日"), QStringLiteral("土耀日"),
                                         QStringLiteral("日耀日")};
    QJsonArray days;
    for (int day = 1; day <= 7; ++day) {
        QJsonArray items;
        for (const Subject& s : subjects())
            if (s.weekday == day)
                items.append(calendarItem(s));
        const QJsonObject weekday{{QStringLiteral("en"), QString::fromLatin1(kEnglish[day - 1])},
                                  {QStringLiteral("cn"), chinese.at(day - 1)},
                                  {QStringLiteral("ja"), japanese.at(day - 1)},
                                  {QStringLiteral("id"), day}};
        days.append(QJsonObject{{QStringLiteral("weekday"), weekday}, {QStringLiteral("items"), items}});
    }
    return QJsonDocument(days).toJson(QJsonDocument::Compact);
}

QByteArray DemoBangumi::searchReply(const QString& keyword, int limit, int offset) {
    const QString word = squeezed(keyword);
    QList<const Subject*> exact;
    QList<const Subject*> partial;
    if (!word.isEmpty()) {
        for (const Subject& s : subjects()) {
            const QString name = squeezed(s.name);
            const QString nameCn = squeezed(s.nameCn);
            if (name.compare(word, Qt::CaseInsensitive) == 0 ||
                nameCn.compare(word, Qt::CaseInsensitive) == 0)
                exact.append(&s);
            else if (name.contains(word, Qt::CaseInsensitive) || nameCn.contains(word, Qt::CaseInsensitive))
                partial.append(&s);
        }
    }
    const QList<const Subject*> hits = exact + partial;
    QJsonArray data;
    for (int i = offset; i < hits.size() && i < offset + limit; ++i)
        data.append(subjectObject(*hits.at(i)));
    return QJsonDocument(QJsonObject{{QStringLiteral("total"), hits.size()},
                                     {QStringLiteral("limit"), limit},
                                     {QStringLiteral("offset"), offset},
                                     {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

QByteArray DemoBangumi::subject(int id) {
    const Subject* s = byId(id);
    return s ? QJsonDocument(subjectObject(*s)).toJson(QJsonDocument::Compact) : QByteArray();
}
