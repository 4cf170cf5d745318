// lumora-resolve < REQUEST
// Loads a page that builds its video address in script and prints the first media address it asks
// for. REQUEST is one line of JSON: {"url": "http(s)://...", "userAgent": "...", "referer": "...",
// "timeoutMs": N}, only url required. With "verify": {"type": 1|2, "image", "input", "button",
// "detectType", "detectValue"} it passes the page's verification instead (see PageVerifier; exit 4
// when it was not passed, 5 when its code image cannot be read). The proxy is LUMORA_RESOLVE_PROXY, else the
// environment's http_proxy. Exit 0 with the address on standard output; 1 when the page does not load; 2 at
// the time limit; 3 when Chromium's sandbox cannot start; 64 for any argument or a bad request. Kept out of
// the program so that it never links QtWebEngine.
#include "ExitWatchdog.h"
#include "HeadlessPage.h"
#include "MediaResolver.h"
#include "PageVerifier.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsage = 64;
constexpr int kNoSandbox = 3;
// A request is a few hundred bytes; a rule's header may be long, never this long.
constexpr int kMaxRequest = 64 * 1024;
// A caller that never ends its request line does not hold the process.
constexpr int kRequestMs = 10000;
const char* const kUsageText = "usage: lumora-resolve < REQUEST, one JSON line: "
                               "{\"url\": URL, \"userAgent\": UA, \"referer\": R, \"timeoutMs\": N, "
                               "\"verify\": {...}}";
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kMaxTimeoutMs = 10 * 60 * 1000;
// Shutting Chromium down may take a while on a busy machine, never forever.
constexpr int kShutdownMs = 5000;

struct Request {
    QString url;
    QString userAgent;
    QString referer;
    int timeoutMs = kDefaultTimeoutMs;
    QUrl proxy; // empty: the environment's http_proxy, if any
    bool verify = false;
    PageVerifier::Challenge challenge;
};

// The challenge of a verification: its type and the rule's expressions, as text.
bool parseChallenge(const QJsonValue& value, PageVerifier::Challenge* out, QString* error) {
    if (!value.isObject()) {
        *error = QStringLiteral("verify is not an object");
        return false;
    }
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("type") || key == QLatin1String("detectType")) {
            if (!it.value().isDouble()) {
                *error = QStringLiteral("verify.%1 is not a number").arg(key);
                return false;
            }
            (key == QLatin1String("type") ? out->type : out->detectType) = it.value().toInt();
        } else if (key == QLatin1String("image") || key == QLatin1String("input") ||
                   key == QLatin1String("button") || key == QLatin1String("detectValue")) {
            if (!it.value().isString()) {
                *error = QStringLiteral("verify.%1 is not text").arg(key);
                return false;
            }
            (key == QLatin1String("image")    ? out->image
             : key == QLatin1String("input")  ? out->input
             : key == QLatin1String("button") ? out->button
                                              : out->detectValue) = it.value().toString();
        } else {
            *error = QStringLiteral("unknown field verify.%1").arg(key);
            return false;
        }
    }
    if (out->type != 1 && out->type != 2) {
        *error = QStringLiteral("verify.type takes 1 or 2");
        return false;
    }
    return true;
}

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

// The request, read before Chromium starts so that a bad one costs nothing. None of it ever
// reaches Chromium's command line, where a value beginning with "--" would be a switch.
bool parseRequest(const QByteArray& line, Request* out, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the request is not a JSON object");
        return false;
    }
    const QJsonObject request = document.object();
    for (auto it = request.begin(); it != request.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == QLatin1String("timeoutMs")) {
            const double ms = value.toDouble(-1);
            if (!value.isDouble() || ms != double(qint64(ms)) || ms <= 0 || ms > kMaxTimeoutMs) {
                *error = QStringLiteral("timeoutMs takes 1 to %1").arg(kMaxTimeoutMs);
                return false;
            }
            out->timeoutMs = int(ms);
        } else if (key == QLatin1String("verify")) {
            if (!parseChallenge(value, &out->challenge, error))
                return false;
            out->verify = true;
        } else if (key == QLatin1String("url") || key == QLatin1String("userAgent") ||
                   key == QLatin1String("referer")) {
            if (!value.isString()) {
                *error = QStringLiteral("%1 is not text").arg(key);
                return false;
            }
            (key == QLatin1String("url")         ? out->url
             : key == QLatin1String("userAgent") ? out->userAgent
                                                 : out->referer) = value.toString();
        } else {
            *error = QStringLiteral("unknown field %1").arg(key);
            return false;
        }
    }
    if (hasControl(out->userAgent) || hasControl(out->referer)) {
        *error = QStringLiteral("control characters in a header");
        return false;
    }
    if (!webAddress(QUrl(out->url, QUrl::StrictMode))) {
        *error = QStringLiteral("not an http(s) address: %1").arg(out->url.left(200));
        return false;
    }
    // The value is not echoed: it may carry a password. The environment rather than the request:
    // the program keeps secrets off every channel another user could read.
    if (qEnvironmentVariableIsSet("LUMORA_RESOLVE_PROXY") &&
        !proxyAddress(qEnvironmentVariable("LUMORA_RESOLVE_PROXY"), &out->proxy)) {
        *error = QStringLiteral("LUMORA_RESOLVE_PROXY takes an http, https or socks5 address with a host");
        return false;
    }
    return true;
}

// One line on standard input, at most kMaxRequest bytes; the end of input ends it as well.
bool readRequest(QByteArray* line, QString* error) {
    char buffer[4096];
    QDeadlineTimer deadline(kRequestMs);
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            *error = QStringLiteral("the request did not end within %1 ms").arg(kRequestMs);
            return false;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("standard input cannot be read");
            return false;
        }
        if (n == 0)
            break;
        line->append(buffer, int(n));
        const int end = line->indexOf('\n');
        if (end >= 0) {
            line->truncate(end);
            break;
        }
        if (line->size() > kMaxRequest)
            break;
    }
    if (line->size() > kMaxRequest) {
        *error = QStringLiteral("the request is longer than %1 bytes").arg(kMaxRequest);
        return false;
    }
    return true;
}

// Chromium's sandbox needs a user namespace in which this process may map itself and start a
// process and network namespace, as its zygote does; without one Chromium only aborts. Tried in a
// child, the one way to try it in a process that already has threads.
bool sandboxCanStart() {
    char map[64];
    const int length = std::snprintf(map, sizeof map, "0 %u 1\n", unsigned(geteuid()));
    const pid_t child = fork();
    if (child < 0)
        return true; // no verdict: Chromium says for itself
    if (child == 0) {
        if (unshare(CLONE_NEWUSER) != 0)
            _exit(1);
        const int fd = open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, map, size_t(length)) != length)
            _exit(1);
        close(fd);
        _exit(unshare(CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without LUMORA_RESOLVE_PROXY the environment's http_proxy serves. Chromium reads that variable only
// outside a desktop session (inside one it takes the desktop's settings), so it is applied here. Not
// with LUMORA_RESOLVE_PROXY: Qt's application proxy would win over Chromium's switch.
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

// The program's name and the switches every run passes to Chromium.
std::vector<QByteArray> fixedArguments() {
    std::vector<QByteArray> args{QByteArrayLiteral("lumora-resolve")};
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 hands Chromium only the arguments after this one.
    args.push_back(QByteArrayLiteral("--webEngineArgs"));
#endif
    args.push_back(QByteArrayLiteral("--disable-gpu"));
    return args;
}

} // namespace

int main(int argc, char**) {
    // Arguments are no channel for data: Chromium reads every "--" in them as its own switch.
    QString error;
    Request request;
    QByteArray line;
    if (argc > 1)
        error = QStringLiteral("no arguments are taken: the request comes on standard input");
    else if (readRequest(&line, &error))
        parseRequest(line, &request, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "lumora-resolve: %s\n%s\n", error.toLocal8Bit().constData(), kUsageText);
        return kUsage;
    }
    ExitWatchdog::arm(request.timeoutMs + kShutdownMs, MediaResolver::TimedOut);

    // The sandbox stays on except as root, where Chromium refuses to start with it (CI runs as
    // root). Any value of the variable turns it off, so a caller's own is dropped first; so are
    // switches handed down in the environment.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    } else if (!sandboxCanStart()) {
        std::fprintf(stderr, "lumora-resolve: Chromium's sandbox cannot start: this system allows no user "
                             "namespaces for this user\n");
        return kNoSandbox;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every argument is ours: the program's name and fixed switches.
    std::vector<QByteArray> switches = fixedArguments();
    // Chromium's own switch takes https proxies too, which Qt's proxy types cannot name. Every
    // request goes through it, loopback included, as the program's own requests do. Its address
    // was checked and is rebuilt from its parts, without the login.
    if (!request.proxy.isEmpty()) {
        QUrl server;
        server.setScheme(request.proxy.scheme());
        server.setHost(request.proxy.host());
        server.setPort(request.proxy.port());
        switches.push_back("--proxy-server=" + server.toEncoded());
        switches.push_back(QByteArrayLiteral("--proxy-bypass-list=<-loopback>"));
    }
    std::vector<char*> args;
    for (QByteArray& s : switches)
        args.push_back(s.data());
    int count = int(args.size());
    args.push_back(nullptr);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(count, args.data());
    if (request.proxy.isEmpty())
        useProxyFromEnvironment();
    int code = MediaResolver::TimedOut;
    const auto finish = [&code](int c) {
        code = c;
        ExitWatchdog::arm(kShutdownMs, c);
        QCoreApplication::exit(c);
    };
    if (request.verify) {
        PageVerifier verifier(QUrl(request.url, QUrl::StrictMode), request.userAgent, request.challenge,
                              request.timeoutMs);
        if (!request.proxy.userName().isEmpty())
            verifier.page()->answerProxyLogin(request.proxy.userName(), request.proxy.password());
        QObject::connect(&verifier, &PageVerifier::finished, &app, finish);
        verifier.start();
        app.exec();
        return code;
    }
    {
        MediaResolver resolver(QUrl(request.url, QUrl::StrictMode), request.userAgent, request.referer,
                               request.timeoutMs);
        if (!request.proxy.userName().isEmpty())
            resolver.setProxyLogin(request.proxy.userName(), request.proxy.password());
        QObject::connect(&resolver, &MediaResolver::finished, &app, finish);
        resolver.start();
        app.exec();
    }
    return code;
}
