#include "rules/MediaFinder.h"

#include "jobs/CancelToken.h"
#include "jobs/ChildProcess.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/EpisodePage.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

constexpr qint64 kMaxResolverOutput = 64 * 1024;

} // namespace

QList<QByteArray> MediaFinder::resolverEnvironment(const NetContext& net) {
    // The page goes through the proxy the program's own requests use; the environment's is the
    // resolver's own fallback. It goes in the environment: it may carry a password, and a command
    // line is public.
    QList<QByteArray> environment;
    if (!net.http.page.proxy.isEmpty())
        environment << "LUMORA_RESOLVE_PROXY=" + net.http.page.proxy.toUtf8();
    return environment;
}

MediaFinder::MediaFinder(const NetContext& net, const QByteArray& userAgent, const QByteArray& referer,
                         const QString& resolverPath, int resolverTimeoutMs)
    : m_net(net), m_userAgent(userAgent), m_referer(referer), m_resolverPath(resolverPath),
      m_resolverTimeoutMs(resolverTimeoutMs) {}

namespace {
QString& resolverPathSet() {
    static QString path;
    return path;
}
} // namespace

QString MediaFinder::defaultResolverPath() {
    if (!resolverPathSet().isEmpty())
        return resolverPathSet();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-resolve");
}

void MediaFinder::setDefaultResolverPath(const QString& path) {
    resolverPathSet() = path;
}

QString MediaFinder::find(const QString& pageUrl) const {
    if (!HtmlPage::isWebAddress(pageUrl))
        throw Failure(QStringLiteral("剧集地址不是 http(s) 地址：%1").arg(pageUrl.left(200)));
    // Fetching it would download the whole video, up to the body cap, only to read it as a page.
    if (EpisodePage::isVideoAddress(pageUrl))
        return pageUrl;
    QString refused;
    const QString found = findStatic(pageUrl, &refused);
    if (!found.isEmpty())
        return found;
    if (m_resolverPath.isEmpty() || !QFileInfo(m_resolverPath).isExecutable())
        throw Failure(refused.isEmpty()
                          ? QStringLiteral("未找到视频地址（此页面需要脚本解析，但没有可用的lumora-resolve）")
                          : QStringLiteral("未找到视频地址（%1）").arg(refused));
    return resolve(pageUrl);
}

QString MediaFinder::findStatic(const QString& pageUrl, QString* refused) const {
    QStringList seen;
    QString firstRefused;
    const QString found = searchPage(pageUrl, 0, &seen, &firstRefused);
    if (refused)
        *refused = firstRefused;
    return found;
}

QString MediaFinder::searchPage(const QString& url, int depth, QStringList* seen, QString* refused) const {
    if (seen->contains(url) || seen->size() >= kMaxPages)
        return QString();
    seen->append(url);
    HttpHeaders headers;
    const QByteArray userAgent = m_cookies.userAgent.isEmpty() ? m_userAgent : m_cookies.userAgent;
    if (!userAgent.isEmpty())
        headers.append({QByteArrayLiteral("User-Agent"), userAgent});
    if (!m_referer.isEmpty())
        headers.append({QByteArrayLiteral("Referer"), m_referer});
    const QByteArray cookie = m_cookies.headerFor(QUrl(url));
    if (!cookie.isEmpty())
        headers.append({QByteArrayLiteral("Cookie"), cookie});
    HttpResponse reply = HttpClient(m_net.http.page, CancelToken::current()).get(url, headers);
    if (reply.status >= 400) {
        if (depth == 0)
            throw Failure(QStringLiteral("剧集页面返回 HTTP %1").arg(reply.status));
        return QString();
    }
    // Read in the extraction helper, whose memory and time are limited: a page may be built to cost
    // gigabytes to parse.
    const EpisodePage::PageRead read =
        ExtractProcess::episodePage(url, reply.body, reply.contentType, depth < kMaxDepth);
    // Not held while the frames below are fetched.
    reply.body.clear();
    if (!read.media.isEmpty())
        return read.media;

    for (const QString& src : read.frames) {
        const QString inSrc = EpisodePage::mediaIn(src);
        if (!inSrc.isEmpty())
            return inSrc;
        try {
            const QString deeper = searchPage(src, depth + 1, seen, refused);
            if (!deeper.isEmpty())
                return deeper;
        } catch (const Failure& failure) {
            // A dead player frame is one dead end; the others may still hold the address.
            if (CancelToken::current().isCancelled())
                throw;
            // A refused one is said if nothing else is found.
            if (refused->isEmpty() && AddressPolicy::isRefusal(failure.message()))
                *refused = failure.message();
        }
    }
    return QString();
}

QString MediaFinder::resolve(const QString& pageUrl) const {
    // The request goes on its standard input: on its command line Chromium would read a rule's
    // "--" value as a switch of its own.
    const QJsonObject request{{QStringLiteral("url"), pageUrl},
                              {QStringLiteral("userAgent"), QString::fromUtf8(m_userAgent)},
                              {QStringLiteral("referer"), QString::fromUtf8(m_referer)},
                              {QStringLiteral("timeoutMs"), m_resolverTimeoutMs}};
    const QString& proxy = m_net.http.page.proxy;
    const QList<QByteArray> environment = resolverEnvironment(m_net);
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // The resolver takes no longer line; its refusal would otherwise read as one of the proxy.
    if (line.size() > kMaxResolverRequest)
        throw Failure(QStringLiteral("未找到视频地址（剧集地址或请求头过长，lumora-resolve 不接受）"));
    QString address;
    // Its own limit plus time to start and stop a browser engine.
    const ChildProcess::Captured run = ChildProcess::capture(
        m_resolverPath, {}, m_resolverTimeoutMs + qMin(10000, m_resolverTimeoutMs / 2), kMaxResolverOutput,
        CancelToken::current(),
        [&address](const QByteArray& line) {
            const QString candidate = QString::fromUtf8(line).trimmed();
            if (!HtmlPage::isWebAddress(candidate))
                return false;
            address = candidate;
            return true;
        },
        environment, line);
    switch (run.end) {
    case ChildProcess::End::Stopped:
        return address;
    case ChildProcess::End::Exited:
        if (run.exitCode == kResolverNoSandbox)
            throw Failure(QStringLiteral(
                "未找到视频地址（lumora-resolve 无法启动浏览器沙箱：系统不允许此用户使用用户命名空间）"));
        // Its refusal of the request: the address and headers are checked here, so it is the proxy.
        if (run.exitCode == kResolverUsage && !proxy.isEmpty())
            throw Failure(QStringLiteral("未找到视频地址（lumora-resolve 不接受所设代理，代理须为带主机的 "
                                         "http、https 或 socks5 地址）"));
        throw Failure(QStringLiteral("未找到视频地址（lumora-resolve 没有给出视频地址）"));
    case ChildProcess::End::Crashed:
        throw Failure(QStringLiteral("未找到视频地址（lumora-resolve 异常结束）"));
    case ChildProcess::End::TimedOut:
        throw Failure(QStringLiteral("未找到视频地址（lumora-resolve 超时）"));
    case ChildProcess::End::TooMuchOutput:
        throw Failure(QStringLiteral("未找到视频地址（lumora-resolve 输出过多）"));
    case ChildProcess::End::Cancelled:
        throw Failure(QStringLiteral("视频地址解析已取消"));
    case ChildProcess::End::NotStarted:
        break;
    }
    throw Failure(QStringLiteral("无法启动 lumora-resolve：%1").arg(run.error));
}
