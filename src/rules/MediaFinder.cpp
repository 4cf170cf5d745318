#include "rules/MediaFinder.h"

#include "jobs/CancelToken.h"
#include "jobs/ChildProcess.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/HtmlPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cstring>
#include <array>

namespace {

// How far an address may reach either side of its file extension.
constexpr int kMaxReach = 2048;
constexpr int kMaxIframesPerPage = 8;
constexpr qint64 kMaxResolverOutput = 64 * 1024;
// lumora-resolve's exit codes for a request it refuses and for a sandbox that cannot start.
constexpr int kResolverUsage = 64;
constexpr int kResolverNoSandbox = 3;
// The longest request line lumora-resolve reads.
constexpr int kMaxResolverRequest = 64 * 1024;

bool addressChar(QChar c) {
    const ushort u = c.unicode();
    if (u >= 0x80)
        return false;
    return std::isalnum(u) || std::strchr("-._~:/?#[]@!$&()*+,;=%", char(u)) != nullptr;
}

// One pass over text: each extension's next occurrence is kept, so a missing one costs one search.
QString scan(const QString& text) {
    static const std::array<QString, 3> extensions{QStringLiteral(".m3u8"), QStringLiteral(".mp4"),
                                                   QStringLiteral(".flv")};
    std::array<int, 3> next{};
    for (size_t i = 0; i < extensions.size(); ++i)
        next[i] = text.indexOf(extensions[i], 0, Qt::CaseInsensitive);
    for (;;) {
        size_t which = extensions.size();
        for (size_t i = 0; i < extensions.size(); ++i)
            if (next[i] >= 0 && (which == extensions.size() || next[i] < next[which]))
                which = i;
        if (which == extensions.size())
            return QString();
        const int at = next[which];
        next[which] = text.indexOf(extensions[which], at + 1, Qt::CaseInsensitive);

        int end = at + extensions[which].size();
        if (end < text.size() && text.at(end).isLetterOrNumber())
            continue;
        // A query belongs to the address; an "&" right after the extension starts the next parameter.
        if (end < text.size() && text.at(end) == QLatin1Char('?'))
            while (end < text.size() && end - at < kMaxReach && addressChar(text.at(end)))
                ++end;
        int start = at;
        while (start > 0 && at - start < kMaxReach && addressChar(text.at(start - 1)))
            --start;
        const QStringView span = QStringView(text).mid(start, at - start);
        const int http = int(qMax(span.lastIndexOf(QLatin1String("http://"), -1, Qt::CaseInsensitive),
                                  span.lastIndexOf(QLatin1String("https://"), -1, Qt::CaseInsensitive)));
        if (http < 0)
            continue;
        const QString address = text.mid(start + http, end - start - http);
        if (HtmlPage::isWebAddress(address))
            return address;
    }
}

} // namespace

MediaFinder::MediaFinder(const NetContext& net, const QByteArray& userAgent, const QByteArray& referer,
                         const QString& resolverPath, int resolverTimeoutMs)
    : m_net(net), m_userAgent(userAgent), m_referer(referer), m_resolverPath(resolverPath),
      m_resolverTimeoutMs(resolverTimeoutMs) {}

QString MediaFinder::defaultResolverPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-resolve");
}

QString MediaFinder::mediaIn(const QString& input) {
    QString text = input;
    text.replace(QLatin1String("\\/"), QLatin1String("/"));
    const QString plain = scan(text);
    if (!plain.isEmpty() || !text.contains(QLatin1Char('%')))
        return plain;
    // A player's url= parameter often carries the address percent-encoded.
    return scan(QUrl::fromPercentEncoding(text.toUtf8()));
}

QString MediaFinder::find(const QString& pageUrl) const {
    if (!HtmlPage::isWebAddress(pageUrl))
        throw Failure(QStringLiteral("剧集地址不是 http(s) 地址：%1").arg(pageUrl.left(200)));
    const QString found = findStatic(pageUrl);
    if (!found.isEmpty())
        return found;
    if (m_resolverPath.isEmpty() || !QFileInfo(m_resolverPath).isExecutable())
        throw Failure(QStringLiteral("未找到视频地址（此页面需要脚本解析，但没有可用的lumora-resolve）"));
    return resolve(pageUrl);
}

QString MediaFinder::findStatic(const QString& pageUrl) const {
    QStringList seen;
    return searchPage(pageUrl, 0, &seen);
}

QString MediaFinder::searchPage(const QString& url, int depth, QStringList* seen) const {
    if (seen->contains(url) || seen->size() >= kMaxPages)
        return QString();
    seen->append(url);
    HttpHeaders headers;
    if (!m_userAgent.isEmpty())
        headers.append({QByteArrayLiteral("User-Agent"), m_userAgent});
    if (!m_referer.isEmpty())
        headers.append({QByteArrayLiteral("Referer"), m_referer});
    const HttpResponse reply = HttpClient(m_net.http.page, CancelToken::current()).get(url, headers);
    if (reply.status >= 400) {
        if (depth == 0)
            throw Failure(QStringLiteral("剧集页面返回 HTTP %1").arg(reply.status));
        return QString();
    }
    const HtmlPage page(reply.body, QString(), reply.contentType);
    const QString found = mediaIn(page.text());
    if (!found.isEmpty() || depth >= kMaxDepth)
        return found;

    for (xmlNodePtr frame : page.select(QStringLiteral("//iframe"), nullptr, kMaxIframesPerPage).nodes) {
        const QString src = HtmlPage::resolveLink(url, HtmlPage::attribute(frame, "src"));
        if (src.isEmpty())
            continue;
        const QString inSrc = mediaIn(src);
        if (!inSrc.isEmpty())
            return inSrc;
        try {
            const QString deeper = searchPage(src, depth + 1, seen);
            if (!deeper.isEmpty())
                return deeper;
        } catch (const Failure&) {
            // A dead player frame is one dead end; the others may still hold the address.
            if (CancelToken::current().isCancelled())
                throw;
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
    // The page goes through the proxy its static search used; the environment's is the resolver's
    // own fallback.
    // It goes in the environment: it may carry a password, and a command line is public.
    const QString& proxy = m_net.http.page.proxy;
    QList<QByteArray> environment;
    if (!proxy.isEmpty())
        environment << "LUMORA_RESOLVE_PROXY=" + proxy.toUtf8();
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
