#include "sources/animedb/BangumiApi.h"

#include "base/R.h"
#include "jobs/Failure.h"
#include "net/HostPacer.h"
#include "net/HttpClient.h"
#include "sources/animedb/BangumiReply.h"
#include "sources/animedb/SubjectMatch.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUrl>
#include <QRegularExpression>
#include <QThread>
#include <nlohmann/json.hpp>

namespace {
const QString kGivenUp = QStringLiteral("番剧数据库请求过于频繁，本次运行不再使用");
} // namespace

BangumiApi::BangumiApi(const QString& base, const HttpOptions& options, const QString& cacheFolder,
                       const QString& project)
    : m_base(base.trimmed()), m_options(options), m_cache(cacheFolder),
      m_userAgent(userAgentFor(R::string::VERSION, project)) {
    while (m_base.endsWith(QLatin1Char('/')))
        m_base.chop(1);
    m_options.maxBodyBytes = qMin(m_options.maxBodyBytes, kMaxReplyBytes);
    m_options.pacer = std::make_shared<HostPacer>(kConcurrent, kGapMs);
}

QByteArray BangumiApi::userAgentFor(const QString& version, const QString& project) {
    // The header carries ASCII only: "V1.2.0 正式版" gives "1.2.0".
    static const QRegularExpression digits(QStringLiteral("\\d+(\\.\\d+)*"));
    const QString number = digits.match(version).captured(0);
    QByteArray agent = "lumora/Lumora/" + (number.isEmpty() ? QByteArray("0") : number.toLatin1());
    const QByteArray home = project.toLatin1();
    if (!project.isEmpty() && QString::fromLatin1(home) == project && !home.contains('\n') &&
        !home.contains('\r'))
        agent += " (" + home + ")";
    return agent;
}

QString BangumiApi::subjectPage(int id) {
    return QStringLiteral("https://bgm.tv/subject/%1").arg(id);
}

QVector<AirDay> BangumiApi::calendar(const QDate& today, const CancelToken& token) {
    if (const std::optional<QByteArray> kept = m_cache.calendar(today)) {
        try {
            return BangumiReply::calendar(*kept);
        } catch (const Failure&) {
            // A damaged copy: asked again below.
        }
    }
    const QByteArray body = ask(QStringLiteral("/calendar"), nullptr, token);
    QVector<AirDay> days = BangumiReply::calendar(body);
    m_cache.storeCalendar(body);
    return days;
}

QVector<AnimeSubject> BangumiApi::search(const QString& keyword, const CancelToken& token) {
    if (const std::optional<QByteArray> kept = m_cache.search(keyword)) {
        try {
            return BangumiReply::subjects(*kept);
        } catch (const Failure&) {
        }
    }
    nlohmann::ordered_json request = {{"keyword", keyword.toStdString()}, {"filter", {{"type", {2}}}}};
    const QByteArray post = QByteArray::fromStdString(request.dump());
    const QByteArray body = ask(QStringLiteral("/v0/search/subjects?limit=20"), &post, token);
    QVector<AnimeSubject> found = BangumiReply::subjects(body);
    m_cache.storeSearch(keyword, body);
    return found;
}

std::optional<AnimeSubject> BangumiApi::find(const QString& title, int year, const CancelToken& token) {
    const QString keyword = SubjectMatch::cleaned(title);
    if (keyword.isEmpty())
        return std::nullopt;
    if (auto found = SubjectMatch::best(search(keyword, token), title, year))
        return found;
    const QString base = SubjectMatch::withoutSeason(keyword);
    if (base == keyword)
        return std::nullopt;
    return SubjectMatch::best(search(base, token), title, year);
}

QByteArray BangumiApi::ask(const QString& path, const QByteArray* postBody, const CancelToken& token) {
    const HttpResponse reply = exchange(postBody ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), path,
                                        postBody, {}, m_options, token);
    if (reply.status != 200)
        throw Failure(QStringLiteral("番剧数据库回复 HTTP %1").arg(reply.status));
    return reply.body;
}

bool BangumiApi::carriesToken() const {
    const QUrl base(m_base);
    if (!base.isValid() || base.host().isEmpty())
        return false;
    if (base.scheme() == QLatin1String("https"))
        return true;
    if (base.scheme() != QLatin1String("http"))
        return false;
    // In the clear only where it never leaves the machine: a database on this machine, or the demo
    // reached through a proxy on it.
    const auto loopback = [](const QString& host) {
        const QHostAddress address(host);
        return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    };
    if (loopback(base.host()))
        return true;
    const QUrl proxy(m_options.proxy.contains(QLatin1String("://"))
                         ? m_options.proxy
                         : QStringLiteral("http://") + m_options.proxy);
    return !m_options.proxy.isEmpty() && loopback(proxy.host());
}

HttpResponse BangumiApi::send(const QByteArray& method, const QString& path, const QByteArray* body,
                              const QString& bearer, const CancelToken& token) {
    if (!carriesToken())
        throw Failure(QStringLiteral("番剧数据库的地址不是 https，令牌不会发送"));
    const QByteArray value = bearer.toUtf8();
    // A header cannot hold a line break; such a token is not one the database gave.
    if (value.isEmpty() || value.contains('\n') || value.contains('\r') || value.contains('\0'))
        throw Failure(QStringLiteral("Bangumi 令牌的格式不对"));
    HttpOptions options = m_options;
    // A redirect would take the header elsewhere.
    options.maxRedirects = 0;
    return exchange(method, path, body, {{QByteArrayLiteral("Authorization"), "Bearer " + value}}, options,
                    token);
}

HttpResponse BangumiApi::exchange(const QByteArray& method, const QString& path, const QByteArray* body,
                                  const HttpHeaders& extra, const HttpOptions& options,
                                  const CancelToken& token) {
    if (m_base.isEmpty())
        throw Failure(QStringLiteral("未设置番剧数据库的地址"));
    HttpHeaders headers{{QByteArrayLiteral("User-Agent"), m_userAgent},
                        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    if (body)
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    headers += extra;
    const HttpClient client(options, token);
    const QString url = m_base + path;
    for (int attempt = 0;; ++attempt) {
        if (m_givenUp)
            throw Failure(kGivenUp);
        HttpResponse reply;
        if (!body)
            reply = client.get(url, headers);
        else if (method == "PUT")
            reply = client.put(url, *body, headers);
        else if (method == "PATCH")
            reply = client.patch(url, *body, headers);
        else
            reply = client.post(url, *body, headers);
        if (reply.status == 429) {
            const qint64 wait =
                reply.retryAfterSeconds > 0 ? reply.retryAfterSeconds : kDefaultRetryWaitSeconds;
            if (attempt > 0 || wait > kMaxRetryWaitSeconds) {
                m_givenUp = true;
                throw Failure(kGivenUp);
            }
            // Waited in small steps, so that a closing window is not held.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < wait * 1000) {
                if (token.isCancelled())
                    throw Failure(QStringLiteral("已取消"));
                QThread::msleep(50);
            }
            continue;
        }
        return reply;
    }
}
