/*
 * Has pages read by a helper process, so that a crash, a timeout or too much memory there becomes
 * a Failure here. With no program set, the three public readers do the work in this process
 * instead. Otherwise run() writes the request to a temporary file, borrows or starts a helper,
 * sends it the file's name and builds the answer from JSON lines until "end" or "error". serve()
 * is the other end of that exchange: it reads the file and writes those lines. Settings and the
 * pool of warm helpers are shared between threads under one lock.
 */
#include "rules/ExtractProcess.h"

#include "jobs/CancelToken.h"
#include "jobs/ChildProcess.h"
#include "jobs/Failure.h"
#include "jobs/HelperProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QMutex>
#include <QTemporaryFile>
#include <QThread>
#include <QWaitCondition>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Reading a page takes a few milliseconds, starting a helper more: helpers are kept warm, one per
// core. A page waits briefly for a warm one before another is started, so that a helper held by a
// slow page never holds the others up for long.
const int kWarmHelpers = std::max(2, QThread::idealThreadCount());
constexpr int kWarmWaitMs = 100;
// After a large page a helper keeps the memory it grew to; it ends instead.
constexpr qint64 kReuseBytes = 1024 * 1024;

struct Setting {
    QMutex lock;
    // Empty, with besideApp false, means that pages are read in this process.
    QString program;
    bool besideApp = false;
    int timeoutMs = ExtractProcess::kTimeoutMs;
    int memoryLimitMiB = ExtractProcess::kMemoryLimitMiB;
    // The warm helpers, all started as helperKey says (program and memory limit).
    QWaitCondition freed;
    // Used as a stack: the helper given back last is taken first.
    std::vector<std::unique_ptr<HelperProcess>> idle;
    QString helperKey;
    // Counts the run() calls between takeHelper() and giveBack(), also those that had to start
    // their own helper, so it can exceed kWarmHelpers.
    int busy = 0;
};

// Never destroyed: workers still reading when the program ends may use it, and warm helpers end by
// themselves when their input closes with this process.
Setting& setting() {
    static Setting* s = new Setting;
    return *s;
}

// Takes the warm helpers out of the pool (under the lock) for ending outside it.
std::vector<std::unique_ptr<HelperProcess>> takeIdle(Setting& s) {
    std::vector<std::unique_ptr<HelperProcess>> idle;
    idle.swap(s.idle);
    return idle;
}

// A warm helper started as key says, or null when a new one is to be started.
std::unique_ptr<HelperProcess> takeHelper(const QString& key) {
    Setting& s = setting();
    // Declared outside the locked block: the helpers moved here end when the function returns, and
    // other threads need not wait for that.
    std::vector<std::unique_ptr<HelperProcess>> stale;
    std::unique_ptr<HelperProcess> helper;
    {
        QMutexLocker locker(&s.lock);
        // A changed program or memory limit makes the whole pool useless. Helpers still busy under
        // the old key are dropped later, when giveBack() compares keys.
        if (s.helperKey != key) {
            stale = takeIdle(s);
            s.helperKey = key;
        }
        const QDeadlineTimer wait(kWarmWaitMs);
        // Waits only when every slot is taken. With four slots and four pages being read, a fifth
        // page waits up to 100 ms and then goes on without a warm helper; with three being read it
        // goes on at once. The loop checks again after each wake-up, since another thread may have
        // taken the helper first.
        while (s.idle.empty() && s.busy >= kWarmHelpers && !wait.hasExpired())
            s.freed.wait(&s.lock, wait);
        ++s.busy;
        if (!s.idle.empty()) {
            helper = std::move(s.idle.back());
            s.idle.pop_back();
        }
    }
    return helper;
}

// Back into the pool when it may answer again; ended otherwise.
void giveBack(std::unique_ptr<HelperProcess> helper, const QString& key) {
    Setting& s = setting();
    {
        QMutexLocker locker(&s.lock);
        --s.busy;
        // A helper beyond the pool's size, left from a moment when more pages than slots were
        // being read, is not kept. What is not moved into the pool ends with the parameter, after
        // the lock is released.
        if (helper && helper->running() && key == s.helperKey && int(s.idle.size()) < kWarmHelpers)
            s.idle.push_back(std::move(helper));
        // Wakes a waiter even when no helper came back: the lower busy count alone may let it
        // start one.
        s.freed.wakeOne();
    }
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
            {QStringLiteral("chapterResult"), rule.chapterResult},
            {QStringLiteral("antiCrawler"), rule.antiCrawler},
            {QStringLiteral("captchaImage"), rule.captchaImage},
            {QStringLiteral("captchaButton"), rule.captchaButton},
            {QStringLiteral("captchaDetectType"), rule.captchaDetectType},
            {QStringLiteral("captchaDetectValue"), rule.captchaDetectValue}};
}

// The counterpart of ruleJson(): a key must be spelled the same in both, because a missing one
// silently gives an empty string, false or 0. An episode request sends an empty rule object and so
// gets such a blank rule, which that mode does not use.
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
    rule.antiCrawler = json.value(QStringLiteral("antiCrawler")).toBool();
    rule.captchaImage = json.value(QStringLiteral("captchaImage")).toString();
    rule.captchaButton = json.value(QStringLiteral("captchaButton")).toString();
    rule.captchaDetectType = json.value(QStringLiteral("captchaDetectType")).toInt();
    rule.captchaDetectValue = json.value(QStringLiteral("captchaDetectValue")).toString();
    return rule;
}

// Latin-1 maps each byte to one character and back, so the content type reaches the reader in
// serve() byte for byte.
QJsonObject requestHead(const QString& mode, const QByteArray& contentType, const QJsonObject& rule) {
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("contentType"), QString::fromLatin1(contentType)},
            {QStringLiteral("rule"), rule}};
}

// The helper's environment that limits its memory (see kMemoryVariable).
QList<QByteArray> memoryLimit(int mib) {
    QList<QByteArray> environment{QByteArray(ExtractProcess::kMemoryVariable) + '=' +
                                  QByteArray::number(mib)};
#ifdef LUMORA_SANITIZED
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty())
        asan += ':';
    // Added to the options already set, which a plain assignment would lose: "a=1" with a limit of
    // 512 becomes "a=1:hard_rss_limit_mb=512".
    environment << "ASAN_OPTIONS=" + asan + "hard_rss_limit_mb=" + QByteArray::number(mib);
#endif
    return environment;
}

// Compact JSON escapes line breaks inside strings, so one object is exactly one line, however the
// titles in it look.
void writeLine(QIODevice* out, const QJsonObject& object) {
    out->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

// The locker is declared after stale and therefore destroyed before it; swapping the two would end
// the helpers under the lock. helperKey stays as it is: a busy helper may still return to the pool
// under the old key, and the next takeHelper() with a different key clears it out.
void ExtractProcess::setProgram(const QString& path, int timeoutMs, int memoryLimitMiB) {
    Setting& s = setting();
    // Helpers started the old way end outside the lock.
    std::vector<std::unique_ptr<HelperProcess>> stale;
    const QMutexLocker locker(&s.lock);
    stale = takeIdle(s);
    s.program = path;
    s.besideApp = false;
    s.timeoutMs = timeoutMs;
    s.memoryLimitMiB = memoryLimitMiB;
}

void ExtractProcess::useProgramBesideApp() {
    Setting& s = setting();
    // Helpers started the old way end outside the lock.
    std::vector<std::unique_ptr<HelperProcess>> stale;
    const QMutexLocker locker(&s.lock);
    stale = takeIdle(s);
    s.program.clear();
    s.besideApp = true;
    s.timeoutMs = kTimeoutMs;
    s.memoryLimitMiB = kMemoryLimitMiB;
}

// Takes the lock itself, and QMutex is not recursive, so it must not be called with the lock held.
// The path beside the application is worked out here, at each call, and not when the setting is
// made.
QString ExtractProcess::program() {
    Setting& s = setting();
    const QMutexLocker locker(&s.lock);
    if (s.besideApp)
        return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-extract");
    return s.program;
}

// Lists idle helpers only; one that is reading a page at the moment is not in the pool and so not
// in the list.
QList<qint64> ExtractProcess::warmHelpers() {
    Setting& s = setting();
    const QMutexLocker locker(&s.lock);
    QList<qint64> pids;
    for (const std::unique_ptr<HelperProcess>& helper : s.idle)
        pids << helper->pid();
    return pids;
}

RuleReader::SearchPage ExtractProcess::searchPage(const Rule& rule, const QByteArray& body,
                                                  const QByteArray& contentType) {
    if (program().isEmpty())
        return RuleReader::searchPage(rule, body, contentType);
    return run(requestHead(QStringLiteral("search"), contentType, ruleJson(rule)), body).page;
}

QList<Road> ExtractProcess::roads(const Rule& rule, const QByteArray& body, const QByteArray& contentType) {
    if (program().isEmpty())
        return RuleReader::roads(rule, body, contentType);
    return run(requestHead(QStringLiteral("roads"), contentType, ruleJson(rule)), body).roads;
}

EpisodePage::PageRead ExtractProcess::episodePage(const QString& url, const QByteArray& body,
                                                  const QByteArray& contentType, bool frames) {
    if (program().isEmpty())
        return EpisodePage::readPage(url, body, contentType, frames);
    QJsonObject head = requestHead(QStringLiteral("episode"), contentType, QJsonObject());
    head.insert(QStringLiteral("url"), url);
    head.insert(QStringLiteral("frames"), frames);
    return run(head, body).episode;
}

ExtractProcess::Answer ExtractProcess::run(const QJsonObject& head, const QByteArray& body) {
    const QString program = ExtractProcess::program();
    int timeoutMs = kTimeoutMs;
    int memoryLimitMiB = kMemoryLimitMiB;
    {
        Setting& s = setting();
        const QMutexLocker locker(&s.lock);
        timeoutMs = s.timeoutMs;
        memoryLimitMiB = s.memoryLimitMiB;
    }
    // The request: one line of JSON, then the page as it came.
    QTemporaryFile request;
    // The flush matters: the helper opens the file by name and would not see what is still in this
    // process's buffer. The file stays until run() returns, so a second helper can read it too.
    if (!request.open() || request.write(QJsonDocument(head).toJson(QJsonDocument::Compact) + '\n') < 0 ||
        request.write(body) != body.size() || !request.flush())
        throw Failure(QStringLiteral("无法写入临时文件：%1").arg(request.errorString()));

    Answer answer;
    QString error;
    // Points into the last road of answer.roads. Appending may move the list's elements, so it is
    // set anew after each road; an "episode" line before the first "road" is ignored.
    EpisodeTable* episodes = nullptr;
    // Returns true when the answer is complete, which ends the exchange. Lines of an unknown kind
    // are passed over.
    const auto onLine = [&](const QByteArray& line) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QStringLiteral("hit"))) {
            const QJsonArray hit = o.value(QStringLiteral("hit")).toArray();
            answer.page.hits.append({hit.at(0).toString(), hit.at(1).toString(), hit.at(2).toString()});
        } else if (o.contains(QStringLiteral("skipped"))) {
            answer.page.skipped.append(o.value(QStringLiteral("skipped")).toString());
        } else if (o.contains(QStringLiteral("capped"))) {
            answer.page.capped = true;
        } else if (o.contains(QStringLiteral("challenged"))) {
            answer.page.challenged = true;
        } else if (o.contains(QStringLiteral("road"))) {
            answer.roads.append(qMakePair(o.value(QStringLiteral("road")).toString(), EpisodeTable()));
            episodes = &answer.roads.last().second;
        } else if (o.contains(QStringLiteral("episode")) && episodes) {
            const QJsonArray episode = o.value(QStringLiteral("episode")).toArray();
            // Episode numbers are not sent. They are counted from 1 again in the order of the
            // lines, so a road's third line becomes episode 3.
            episodes->insert(episodes->size() + 1,
                             qMakePair(episode.at(0).toString(), episode.at(1).toString()));
        } else if (o.contains(QStringLiteral("media"))) {
            answer.episode.media = o.value(QStringLiteral("media")).toString();
        } else if (o.contains(QStringLiteral("frame"))) {
            answer.episode.frames.append(o.value(QStringLiteral("frame")).toString());
        } else if (o.contains(QStringLiteral("error"))) {
            // An error also completes the answer: the helper is still in order and can be reused,
            // while whatever was collected is discarded by the throw below.
            error = o.value(QStringLiteral("error")).toString();
            return true;
        } else if (o.contains(QStringLiteral("end"))) {
            return true;
        }
        return false;
    };

    // The timeout is left out because it goes with each exchange and does not depend on how the
    // helper was started.
    const QString helperKey = program + QLatin1Char('\n') + QString::number(memoryLimitMiB);
    std::unique_ptr<HelperProcess> helper = takeHelper(helperKey);
    bool warm = helper != nullptr;
    ChildProcess::Captured result;
    for (;;) {
        if (!helper) {
            QString reason;
            helper = HelperProcess::start(program, {QStringLiteral("--serve")}, memoryLimit(memoryLimitMiB),
                                          &reason);
            if (!helper) {
                // Gives the slot back before throwing; otherwise busy would stay one too high and
                // later pages would wait for nothing.
                giveBack(nullptr, helperKey);
                throw Failure(QStringLiteral("无法启动 lumora-extract：%1").arg(reason));
            }
        }
        result = helper->exchange(QFile::encodeName(request.fileName()), timeoutMs, kMaxAnswerBytes,
                                  CancelToken::current(), onLine);
        // A warm helper that ended while it waited (its memory reclaimed, say) never saw the page.
        const bool endedUnasked =
            (result.end == ChildProcess::End::Exited || result.end == ChildProcess::End::Crashed) &&
            result.output.isEmpty();
        // Tries again at most once, and only after a warm helper: one just started that ends
        // without output has most likely failed on this page, and clearing warm makes its result
        // final.
        if (!warm || !endedUnasked)
            break;
        helper.reset();
        warm = false;
    }
    // Only a helper that finished its answer is in a known state. After a timeout or a cancel it
    // may still be working on the old page, and its late lines would mix with the next answer. A
    // page of exactly 1 MiB still counts as small.
    giveBack(result.end == ChildProcess::End::Stopped && body.size() <= kReuseBytes ? std::move(helper)
                                                                                    : nullptr,
             helperKey);
    switch (result.end) {
    case ChildProcess::End::Stopped:
        if (!error.isEmpty())
            throw Failure(error);
        return answer;
    case ChildProcess::End::Exited:
        if (result.exitCode == kOutOfMemoryExit)
            throw Failure(QStringLiteral("页面过大，解析所需内存超过上限（%1 MB）").arg(memoryLimitMiB));
        throw Failure(QStringLiteral("页面解析异常结束（lumora-extract 退出码 %1）").arg(result.exitCode));
    case ChildProcess::End::TimedOut:
        // Divided as a floating-point number, so 1500 ms is shown as 1.5 seconds and not as 1.
        throw Failure(QStringLiteral("页面解析超时（超过 %1 秒），规则的 XPath 或页面过于复杂")
                          .arg(timeoutMs / 1000.0));
    case ChildProcess::End::Crashed:
        throw Failure(QStringLiteral("页面解析异常结束（lumora-extract 崩溃）"));
    case ChildProcess::End::TooMuchOutput:
        throw Failure(QStringLiteral("页面解析结果过多"));
    case ChildProcess::End::Cancelled:
        throw Failure(QStringLiteral("页面解析已取消"));
    case ChildProcess::End::NotStarted:
        break;
    }
    throw Failure(QStringLiteral("无法启动 lumora-extract：%1").arg(result.error));
}

// Runs in the helper for one request. Failures go out as an "error" line as well as the return
// value, because run() takes its message from the line.
int ExtractProcess::serve(const QString& requestPath, QIODevice* out) {
    QFile file(requestPath);
    if (!file.open(QIODevice::ReadOnly)) {
        writeLine(
            out, {{QStringLiteral("error"), QStringLiteral("无法读取解析请求：%1").arg(file.errorString())}});
        return 1;
    }
    // Takes only the first line; the page follows unescaped and may hold line breaks of its own,
    // so the order of these two reads is fixed.
    const QJsonObject head = QJsonDocument::fromJson(file.readLine()).object();
    const QByteArray body = file.readAll();
    const Rule rule = ruleOf(head.value(QStringLiteral("rule")).toObject());
    const QByteArray contentType = head.value(QStringLiteral("contentType")).toString().toLatin1();
    const QString mode = head.value(QStringLiteral("mode")).toString();
    try {
        if (mode == QLatin1String("episode")) {
            const EpisodePage::PageRead read =
                EpisodePage::readPage(head.value(QStringLiteral("url")).toString(), body, contentType,
                                      head.value(QStringLiteral("frames")).toBool());
            // An empty address is not written; the receiver's field is simply left empty.
            if (!read.media.isEmpty())
                writeLine(out, {{QStringLiteral("media"), read.media}});
            for (const QString& frame : read.frames)
                writeLine(out, {{QStringLiteral("frame"), frame}});
        } else if (mode == QLatin1String("search")) {
            const RuleReader::SearchPage page = RuleReader::searchPage(rule, body, contentType);
            for (const RuleReader::Hit& hit : page.hits)
                writeLine(out, {{QStringLiteral("hit"), QJsonArray{hit.title, hit.url, hit.cover}}});
            for (const QString& skipped : page.skipped)
                writeLine(out, {{QStringLiteral("skipped"), skipped}});
            if (page.capped)
                writeLine(out, {{QStringLiteral("capped"), true}});
            if (page.challenged)
                writeLine(out, {{QStringLiteral("challenged"), true}});
        } else {
            // Any mode other than the two above is read as "roads". Each road's line must come
            // before its episodes, since the receiver adds an episode to the road it saw last.
            for (const Road& road : RuleReader::roads(rule, body, contentType)) {
                writeLine(out, {{QStringLiteral("road"), road.first}});
                for (const auto& episode : road.second)
                    writeLine(out, {{QStringLiteral("episode"), QJsonArray{episode.first, episode.second}}});
            }
        }
    } catch (const Failure& f) {
        writeLine(out, {{QStringLiteral("error"), f.message()}});
        return 1;
    }
    // Without this line the receiver could not tell a finished answer, or a page with no results,
    // from one still being worked on, and would wait until its timeout.
    writeLine(out, {{QStringLiteral("end"), true}});
    return 0;
}
