#include "rules/ExtractProcess.h"

#include "jobs/CancelToken.h"
#include "jobs/ChildProcess.h"
#include "jobs/Failure.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryFile>

namespace {

struct Setting {
    QMutex lock;
    QString program;
    bool besideApp = false;
    int timeoutMs = ExtractProcess::kTimeoutMs;
};

Setting& setting() {
    static Setting s;
    return s;
}

// Only what reading a page needs; the rule was checked when it was loaded.
QJsonObject ruleJson(const Rule& rule) {
    return {{QStringLiteral("baseURL"), rule.baseURL},
            {QStringLiteral("encoding"), rule.encoding},
            {QStringLiteral("searchList"), rule.searchList},
            {QStringLiteral("searchName"), rule.searchName},
            {QStringLiteral("searchResult"), rule.searchResult},
            {QStringLiteral("searchImg"), rule.searchImg},
            {QStringLiteral("chapterRoads"), rule.chapterRoads},
            {QStringLiteral("chapterResult"), rule.chapterResult}};
}

Rule ruleOf(const QJsonObject& json) {
    Rule rule;
    rule.baseURL = json.value(QStringLiteral("baseURL")).toString();
    rule.encoding = json.value(QStringLiteral("encoding")).toString();
    rule.searchList = json.value(QStringLiteral("searchList")).toString();
    rule.searchName = json.value(QStringLiteral("searchName")).toString();
    rule.searchResult = json.value(QStringLiteral("searchResult")).toString();
    rule.searchImg = json.value(QStringLiteral("searchImg")).toString();
    rule.chapterRoads = json.value(QStringLiteral("chapterRoads")).toString();
    rule.chapterResult = json.value(QStringLiteral("chapterResult")).toString();
    return rule;
}

void writeLine(QIODevice* out, const QJsonObject& object) {
    out->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

void ExtractProcess::setProgram(const QString& path, int timeoutMs) {
    Setting& s = setting();
    const QMutexLocker locker(&s.lock);
    s.program = path;
    s.besideApp = false;
    s.timeoutMs = timeoutMs;
}

void ExtractProcess::useProgramBesideApp() {
    Setting& s = setting();
    const QMutexLocker locker(&s.lock);
    s.program.clear();
    s.besideApp = true;
    s.timeoutMs = kTimeoutMs;
}

QString ExtractProcess::program() {
    Setting& s = setting();
    const QMutexLocker locker(&s.lock);
    if (s.besideApp)
        return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-extract");
    return s.program;
}

RuleReader::SearchPage ExtractProcess::searchPage(const Rule& rule, const QByteArray& body,
                                                  const QByteArray& contentType) {
    if (program().isEmpty())
        return RuleReader::searchPage(rule, body, contentType);
    return run(Mode::Search, rule, body, contentType).page;
}

QList<CrawlUtil::Road> ExtractProcess::roads(const Rule& rule, const QByteArray& body,
                                             const QByteArray& contentType) {
    if (program().isEmpty())
        return RuleReader::roads(rule, body, contentType);
    return run(Mode::Roads, rule, body, contentType).roads;
}

ExtractProcess::Answer ExtractProcess::run(Mode mode, const Rule& rule, const QByteArray& body,
                                           const QByteArray& contentType) {
    int timeoutMs = kTimeoutMs;
    {
        Setting& s = setting();
        const QMutexLocker locker(&s.lock);
        timeoutMs = s.timeoutMs;
    }
    // The request: one line of JSON, then the page as it came.
    QTemporaryFile request;
    const QJsonObject head{
        {QStringLiteral("mode"), mode == Mode::Search ? QStringLiteral("search") : QStringLiteral("roads")},
        {QStringLiteral("contentType"), QString::fromLatin1(contentType)},
        {QStringLiteral("rule"), ruleJson(rule)}};
    if (!request.open() || request.write(QJsonDocument(head).toJson(QJsonDocument::Compact) + '\n') < 0 ||
        request.write(body) != body.size() || !request.flush())
        throw Failure(QStringLiteral("无法写入临时文件：%1").arg(request.errorString()));

    Answer answer;
    QString error;
    bool ended = false;
    EpisodeTable* episodes = nullptr;
    const ChildProcess::Captured result = ChildProcess::capture(
        program(), {request.fileName()}, timeoutMs, kMaxAnswerBytes, CancelToken::current(),
        [&](const QByteArray& line) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains(QStringLiteral("hit"))) {
                const QJsonArray hit = o.value(QStringLiteral("hit")).toArray();
                answer.page.hits.append({hit.at(0).toString(), hit.at(1).toString(), hit.at(2).toString()});
            } else if (o.contains(QStringLiteral("skipped"))) {
                answer.page.skipped.append(o.value(QStringLiteral("skipped")).toString());
            } else if (o.contains(QStringLiteral("capped"))) {
                answer.page.capped = true;
            } else if (o.contains(QStringLiteral("road"))) {
                answer.roads.append(qMakePair(o.value(QStringLiteral("road")).toString(), EpisodeTable()));
                episodes = &answer.roads.last().second;
            } else if (o.contains(QStringLiteral("episode")) && episodes) {
                const QJsonArray episode = o.value(QStringLiteral("episode")).toArray();
                episodes->insert(episodes->size() + 1,
                                 qMakePair(episode.at(0).toString(), episode.at(1).toString()));
            } else if (o.contains(QStringLiteral("error"))) {
                error = o.value(QStringLiteral("error")).toString();
            } else if (o.contains(QStringLiteral("end"))) {
                ended = true;
            }
            return false;
        });
    switch (result.end) {
    case ChildProcess::End::Exited:
        if (!error.isEmpty())
            throw Failure(error);
        if (ended && result.exitCode == 0)
            return answer;
        throw Failure(QStringLiteral("页面解析异常结束（lumora-extract 退出码 %1）").arg(result.exitCode));
    case ChildProcess::End::TimedOut:
        throw Failure(QStringLiteral("页面解析超时（超过 %1 秒），规则的 XPath 或页面过于复杂")
                          .arg(timeoutMs / 1000.0));
    case ChildProcess::End::Crashed:
        throw Failure(QStringLiteral("页面解析异常结束（lumora-extract 崩溃）"));
    case ChildProcess::End::TooMuchOutput:
        throw Failure(QStringLiteral("页面解析结果过多"));
    case ChildProcess::End::Cancelled:
        throw Failure(QStringLiteral("页面解析已取消"));
    case ChildProcess::End::Stopped:
    case ChildProcess::End::NotStarted:
        break;
    }
    throw Failure(QStringLiteral("无法启动 lumora-extract：%1").arg(result.error));
}

int ExtractProcess::serve(const QString& requestPath, QIODevice* out) {
    QFile file(requestPath);
    if (!file.open(QIODevice::ReadOnly)) {
        writeLine(
            out, {{QStringLiteral("error"), QStringLiteral("无法读取解析请求：%1").arg(file.errorString())}});
        return 1;
    }
    const QJsonObject head = QJsonDocument::fromJson(file.readLine()).object();
    const QByteArray body = file.readAll();
    const Rule rule = ruleOf(head.value(QStringLiteral("rule")).toObject());
    const QByteArray contentType = head.value(QStringLiteral("contentType")).toString().toLatin1();
    try {
        if (head.value(QStringLiteral("mode")).toString() == QLatin1String("search")) {
            const RuleReader::SearchPage page = RuleReader::searchPage(rule, body, contentType);
            for (const RuleReader::Hit& hit : page.hits)
                writeLine(out, {{QStringLiteral("hit"), QJsonArray{hit.title, hit.url, hit.cover}}});
            for (const QString& skipped : page.skipped)
                writeLine(out, {{QStringLiteral("skipped"), skipped}});
            if (page.capped)
                writeLine(out, {{QStringLiteral("capped"), true}});
        } else {
            for (const CrawlUtil::Road& road : RuleReader::roads(rule, body, contentType)) {
                writeLine(out, {{QStringLiteral("road"), road.first}});
                for (const auto& episode : road.second)
                    writeLine(out, {{QStringLiteral("episode"), QJsonArray{episode.first, episode.second}}});
            }
        }
    } catch (const Failure& f) {
        writeLine(out, {{QStringLiteral("error"), f.message()}});
        return 1;
    }
    writeLine(out, {{QStringLiteral("end"), true}});
    return 0;
}
