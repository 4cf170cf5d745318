#include "library/BangumiMarks.h"

#include "base/TextUtil.h"
#include "jobs/Worker.h"
#include "library/EpisodeNumber.h"
#include "library/HistoryStore.h"
#include "sources/animedb/BangumiAccount.h"
#include "sources/animedb/BangumiApi.h"
#include "sources/animedb/SubjectMatch.h"

#include <QDateTime>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

QByteArray body(int type, std::optional<double> ep = std::nullopt) {
    nlohmann::ordered_json j = {{"type", type}};
    if (ep)
        j["ep"] = *ep;
    return QByteArray::fromStdString(j.dump());
}

// The type and the number a stored body holds; a body we cannot read is refused.
bool readBody(const QByteArray& text, int* type, std::optional<double>* ep) {
    const auto j = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!j.is_object() || !j.contains("type") || !j["type"].is_number_integer())
        return false;
    *type = j["type"].get<int>();
    if (j.contains("ep") && j["ep"].is_number())
        *ep = j["ep"].get<double>();
    return true;
}

} // namespace

BangumiMarks::BangumiMarks(std::shared_ptr<HistoryStore> store, std::shared_ptr<BangumiApi> api,
                           LogSink console, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_api(std::move(api)), m_console(std::move(console)),
      m_back(HandBack::to(this)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &BangumiMarks::flush);
}

BangumiMarks::~BangumiMarks() {
    m_back->close();
}

double BangumiMarks::numberIn(const QString& name, int index) {
    const EpisodeNumber number = EpisodeNumber::of(name);
    switch (number.kind) {
    case EpisodeNumber::Kind::Regular:
        return number.number;
    case EpisodeNumber::Kind::None:
        return index;
    default:
        // A special or a half episode is none of the subject's main ones.
        return 0;
    }
}

void BangumiMarks::setAccount(std::shared_ptr<BangumiAccount> account) {
    m_account = std::move(account);
    if (!m_account)
        return;
    if (m_loaded) {
        flush();
        return;
    }
    m_loaded = true;
    if (!m_store) {
        flush();
        return;
    }
    // What an earlier run left goes first, before anything marked in this one.
    m_store->pendingMarks(m_back, [this](const QVector<PendingMark>& marks) {
        QVector<Entry> earlier;
        for (const PendingMark& mark : marks)
            earlier.push_back({mark, m_nextSerial++, true});
        m_queue = earlier + m_queue;
        flush();
    });
}

void BangumiMarks::markFinished(const QString& title, const QString& time, const QString& name, int index) {
    if (!m_syncing || !m_account || !m_api || title.trimmed().isEmpty())
        return;
    const std::shared_ptr<BangumiApi> api = m_api;
    const int year = SubjectMatch::yearIn(time);
    const double number = numberIn(name, index);
    if (number <= 0)
        return;
    const CancelToken token = m_back->token().child();
    m_lookUp = Worker::run<std::optional<AnimeSubject>>(
        QStringLiteral("番剧数据库"), m_back, token,
        [api, title, year, token] { return api->find(title, year, token); },
        [this, title, number](const std::optional<AnimeSubject>& subject) {
            if (subject)
                markWatched(subject->id, number);
            else if (m_console)
                m_console(QStringLiteral("Bangumi 上找不到「%1」，观看进度没有同步")
                              .arg(TextUtil::elide(title, TextUtil::kLabelChars)));
        },
        [this](const QString& cause) {
            if (m_console)
                m_console(QStringLiteral("观看进度没有同步：") +
                          TextUtil::elide(cause, TextUtil::kLabelChars));
        });
}

void BangumiMarks::markWatched(int subjectId, double number) {
    if (subjectId > 0 && number > 0)
        add({0, subjectId, 0, PendingMark::kEpisode, body(BangumiEpisode::Watched, number), 0});
}

void BangumiMarks::markEpisode(int subjectId, int episodeId, int mark) {
    if (subjectId > 0 && episodeId > 0)
        add({0, subjectId, episodeId, PendingMark::kEpisode, body(mark), 0});
}

void BangumiMarks::setCollection(int subjectId, int type) {
    if (subjectId > 0 && type >= BangumiCollection::Wish && type <= BangumiCollection::Dropped)
        add({0, subjectId, 0, PendingMark::kCollection, body(type), 0});
}

void BangumiMarks::add(const PendingMark& given) {
    if (!m_account)
        return;
    PendingMark mark = given;
    mark.createdAt = QDateTime::currentMSecsSinceEpoch();
    const qint64 serial = m_nextSerial++;
    m_queue.push_back({mark, serial, false});
    const auto ready = [this, serial](qint64 id) {
        for (Entry& entry : m_queue)
            if (entry.serial == serial) {
                entry.mark.id = id;
                entry.ready = true;
            }
        flush();
    };
    if (m_store && m_store->isAvailable())
        m_store->addPending(mark, m_back, ready);
    else
        ready(0);
}

void BangumiMarks::flush() {
    if (m_job) {
        m_again = true;
        return;
    }
    m_again = false;
    const std::shared_ptr<BangumiAccount> account = m_account;
    if (!account || account->unauthorized() || (m_api && m_api->givenUp()))
        return;
    // In order: the first not stored yet holds back those after it.
    QVector<Entry> batch;
    for (const Entry& entry : qAsConst(m_queue)) {
        if (!entry.ready)
            break;
        batch.push_back(entry);
    }
    if (batch.isEmpty())
        return;
    m_retry.stop();
    m_token = m_back->token().child();
    const CancelToken token = m_token;
    m_job = Worker::run<QVector<Sent>>(
        QStringLiteral("Bangumi 进度"), m_back, token,
        [account, batch, token] {
            QVector<Sent> sent;
            for (const Entry& entry : batch) {
                if (token.isCancelled())
                    break;
                int type = 0;
                std::optional<double> ep;
                BangumiAccount::Result result;
                if (!readBody(entry.mark.body, &type, &ep))
                    result = {BangumiAccount::Outcome::Refused, QStringLiteral("记录已损坏")};
                else if (entry.mark.kind == PendingMark::kCollection)
                    result = account->setCollection(entry.mark.subjectId, type, token);
                else if (entry.mark.kind != PendingMark::kEpisode)
                    result = {BangumiAccount::Outcome::Refused, QStringLiteral("记录已损坏")};
                else if (entry.mark.episodeId > 0)
                    result = account->markEpisodeOf(entry.mark.subjectId, entry.mark.episodeId, type, token);
                else if (ep)
                    result = account->markWatched(entry.mark.subjectId, *ep, token);
                else
                    result = {BangumiAccount::Outcome::Refused, QStringLiteral("记录已损坏")};
                const Step step = result.outcome == BangumiAccount::Outcome::Taken     ? Step::Taken
                                  : result.outcome == BangumiAccount::Outcome::Refused ? Step::Refused
                                  : result.outcome == BangumiAccount::Outcome::Later   ? Step::Later
                                                                                       : Step::Unauthorized;
                sent.push_back({entry.serial, step, result.why});
                // Those after it wait, so that they reach the database in the order made.
                if (step == Step::Later || step == Step::Unauthorized)
                    break;
            }
            return sent;
        },
        [this](const QVector<Sent>& sent) { finished(sent); }, [this] { finished({}); });
}

void BangumiMarks::finished(const QVector<Sent>& sent) {
    m_job = nullptr;
    bool waiting = false;
    for (const Sent& s : sent) {
        int at = -1;
        for (int i = 0; i < m_queue.size(); ++i)
            if (m_queue.at(i).serial == s.serial)
                at = i;
        if (at < 0)
            continue;
        const PendingMark mark = m_queue.at(at).mark;
        switch (s.step) {
        case Step::Taken:
        case Step::Refused:
            m_queue.remove(at);
            if (m_store && mark.id > 0)
                m_store->removePending(mark.id);
            if (s.step == Step::Taken)
                emit taken(mark);
            else if (m_console)
                m_console(QStringLiteral("Bangumi 没有接受这条标记，已放弃：") +
                          TextUtil::elide(s.why, TextUtil::kLabelChars));
            break;
        case Step::Later:
            waiting = true;
            break;
        case Step::Unauthorized:
            waiting = true;
            emit unauthorized();
            break;
        }
    }
    if (sent.isEmpty() && !m_queue.isEmpty())
        waiting = true;
    // Given up for the run, they wait for the next start.
    if (waiting) {
        if (!(m_api && m_api->givenUp()) && !(m_account && m_account->unauthorized()))
            m_retry.start(kRetryMs);
        if (!m_again)
            return;
    }
    flush();
}
