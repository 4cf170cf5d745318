// lumora-resolve [--timeout-ms N] [--user-agent UA] [--referer R] [--proxy P] URL
// Loads a page that builds its video address in script and prints the first media address it asks
// for. Exit 0 with the address on standard output; 1 when the page does not load; 2 at the time
// limit; 64 for a bad command line. Kept out of the program so that it never links QtWebEngine.
#include "ExitWatchdog.h"
#include "MediaResolver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkProxy>
#include <QUrl>
#include <cstdio>
#include <vector>

namespace {

constexpr int kUsage = 64;
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kMaxTimeoutMs = 10 * 60 * 1000;
// Shutting Chromium down may take a while on a busy machine, never forever.
constexpr int kShutdownMs = 5000;

struct Request {
    QUrl url;
    QString userAgent;
    QString referer;
    int timeoutMs = kDefaultTimeoutMs;
    QUrl proxy; // empty: the environment's http_proxy, if any
};

bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

bool webAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The proxy URLs the program's own requests understand: http, https or socks5 with a host. The port
// defaults as libcurl's does, so that both reach the same proxy.
bool proxyAddress(const QString& text, QUrl* out) {
    // A bare host:port is an http proxy to libcurl.
    QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || hasControl(text))
        return false;
    int port = 1080;
    if (scheme == QLatin1String("https"))
        port = 443;
    else if (scheme == QLatin1String("socks5h"))
        url.setScheme(QStringLiteral("socks5")); // Chromium always resolves names at a SOCKS proxy
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("socks5"))
        return false;
    url.setPort(url.port(port));
    *out = url;
    return true;
}

// Reads the command line before Chromium starts, so that a bad one costs nothing.
bool parse(int argc, char** argv, Request* out, QString* error) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption timeout(QStringLiteral("timeout-ms"), QStringLiteral("Time limit."),
                                     QStringLiteral("N"));
    const QCommandLineOption agent(QStringLiteral("user-agent"), QStringLiteral("User-Agent header."),
                                   QStringLiteral("UA"));
    const QCommandLineOption referer(QStringLiteral("referer"), QStringLiteral("Referer header."),
                                     QStringLiteral("R"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QStringLiteral("Proxy for every request."),
                                   QStringLiteral("P"));
    parser.addOptions({timeout, agent, referer, proxy});
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("The page, http or https."));
    if (!parser.parse(args)) {
        *error = parser.errorText();
        return false;
    }
    if (parser.positionalArguments().size() != 1) {
        *error = QStringLiteral("exactly one URL expected");
        return false;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        out->timeoutMs = parser.value(timeout).toInt(&ok);
        if (!ok || out->timeoutMs <= 0 || out->timeoutMs > kMaxTimeoutMs) {
            *error = QStringLiteral("--timeout-ms takes 1 to %1").arg(kMaxTimeoutMs);
            return false;
        }
    }
    out->userAgent = parser.value(agent);
    out->referer = parser.value(referer);
    if (hasControl(out->userAgent) || hasControl(out->referer)) {
        *error = QStringLiteral("control characters in a header");
        return false;
    }
    // The value is not echoed: it may carry a password.
    // LUMORA_RESOLVE_PROXY is how the program passes it: a command line is readable by every user.
    const QString given =
        parser.isSet(proxy) ? parser.value(proxy) : qEnvironmentVariable("LUMORA_RESOLVE_PROXY");
    if ((parser.isSet(proxy) || qEnvironmentVariableIsSet("LUMORA_RESOLVE_PROXY")) &&
        !proxyAddress(given, &out->proxy)) {
        *error = QStringLiteral(
            "--proxy or LUMORA_RESOLVE_PROXY takes an http, https or socks5 address with a host");
        return false;
    }
    out->url = QUrl(parser.positionalArguments().constFirst(), QUrl::StrictMode);
    if (!webAddress(out->url)) {
        *error = QStringLiteral("not an http(s) address: %1").arg(parser.positionalArguments().constFirst());
        return false;
    }
    return true;
}

// Without --proxy the environment's http_proxy serves. Chromium reads that variable only outside a
// desktop session (inside one it takes the desktop's settings), so it is applied here. Not with
// --proxy: Qt's application proxy would win over Chromium's switch.
void useProxyFromEnvironment() {
    QByteArray value = qgetenv("http_proxy");
    if (value.isEmpty())
        value = qgetenv("HTTP_PROXY");
    if (value.isEmpty())
        return;
    QUrl proxy(QString::fromLocal8Bit(value).trimmed(), QUrl::StrictMode);
    if (proxy.host().isEmpty())
        proxy = QUrl(QStringLiteral("http://") + QString::fromLocal8Bit(value).trimmed(), QUrl::StrictMode);
    if (!proxy.isValid() || proxy.host().isEmpty())
        return;
    const bool socks = proxy.scheme().startsWith(QLatin1String("socks"));
    // libcurl's default port, as the program's own requests use it.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, proxy.host(),
                      quint16(proxy.port(1080)), proxy.userName(), proxy.password()));
}

} // namespace

int main(int argc, char** argv) {
    Request request;
    QString error;
    if (!parse(argc, argv, &request, &error)) {
        std::fprintf(stderr,
                     "lumora-resolve: %s\nusage: lumora-resolve [--timeout-ms N] [--user-agent UA] "
                     "[--referer R] [--proxy P] URL\n",
                     error.toLocal8Bit().constData());
        return kUsage;
    }
    ExitWatchdog::arm(request.timeoutMs + kShutdownMs, MediaResolver::TimedOut);

    // Chromium refuses its sandbox as root (CI runs as root) and needs no display here.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char*> args(argv, argv + argc);
    char disableGpu[] = "--disable-gpu";
    args.push_back(disableGpu);
    // Chromium's own switch takes https proxies too, which Qt's proxy types cannot name. Every
    // request goes through it, loopback included, as the program's own requests do.
    QByteArray proxyServer, proxyBypass;
    if (!request.proxy.isEmpty()) {
        QUrl server;
        server.setScheme(request.proxy.scheme());
        server.setHost(request.proxy.host());
        server.setPort(request.proxy.port());
        proxyServer = "--proxy-server=" + server.toEncoded();
        proxyBypass = "--proxy-bypass-list=<-loopback>";
        args.push_back(proxyServer.data());
        args.push_back(proxyBypass.data());
    }
    int count = int(args.size());
    args.push_back(nullptr);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(count, args.data());
    if (request.proxy.isEmpty())
        useProxyFromEnvironment();
    int code = MediaResolver::TimedOut;
    {
        MediaResolver resolver(request.url, request.userAgent, request.referer, request.timeoutMs);
        if (!request.proxy.userName().isEmpty())
            resolver.setProxyLogin(request.proxy.userName(), request.proxy.password());
        QObject::connect(&resolver, &MediaResolver::finished, &app, [&code](int c) {
            code = c;
            ExitWatchdog::arm(kShutdownMs, c);
            QCoreApplication::exit(c);
        });
        resolver.start();
        app.exec();
    }
    return code;
}
