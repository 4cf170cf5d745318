#include "net/CurlTransfer.h"

#include "jobs/Failure.h"

#include <QUrl>
#include <arpa/inet.h>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList headerList(const HttpHeaders& headers) {
    HeaderList list;
    auto append = [&list](const QByteArray& line) {
        curl_slist* next = curl_slist_append(list.get(), line.constData());
        if (!next)
            throw Failure(QStringLiteral("网络初始化失败"));
        // Appending to a filled list returns the same head, so reset() without release() would
        // free the list it is about to hold. When the append fails, list still owns the earlier
        // lines and frees them during the throw.
        list.release();
        list.reset(next);
    };
    // libcurl writes a caller's Host line first; an empty "Host:" drops that one, so the caller's
    // own goes out where the caller put it.
    for (const auto& header : headers)
        if (header.first.compare("Host", Qt::CaseInsensitive) == 0) {
            append("Host:");
            break;
        }
    for (const auto& header : headers)
        append(header.first + ": " + header.second);
    return list;
}

// Whether host is among the hosts a no_proxy list names: "*" for all, else each entry is a host and
// the domains under it, with or without a leading dot.
bool namedBy(const QString& host, const QByteArray& noProxy) {
    // Entries are separated by commas, white space or both.
    const QString list =
        QString::fromLocal8Bit(noProxy).replace(QLatin1Char(','), QLatin1Char(' ')).simplified();
    for (QString entry : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*"))
            return true;
        entry = entry.toLower();
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        if (!entry.isEmpty() && (host == entry || host.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

QByteArray firstVariable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

// The proxy the usual environment variables name for url, read the way libcurl reads them: we set
// the proxy ourselves, so that the address policy knows whether a connection is to the proxy.
QByteArray environmentProxy(const QString& url) {
    const QUrl parsed(url);
    QString host = parsed.host().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (namedBy(host, firstVariable({"no_proxy", "NO_PROXY"})))
        return QByteArray();
    // Only the lower-case http_proxy: a CGI program's HTTP_PROXY is a request header.
    const QByteArray own = parsed.scheme().toLower() == QLatin1String("https")
                               ? firstVariable({"https_proxy", "HTTPS_PROXY"})
                               : firstVariable({"http_proxy"});
    return own.isEmpty() ? firstVariable({"all_proxy", "ALL_PROXY"}) : own;
}

struct Hop {
    QString url;
    QString host;
    int port = -1;
};

} // namespace

struct CurlTransfer::Private {
    CurlHandle curl;
    HttpOptions options;
    QByteArray url;
    QByteArray proxy;
    QByteArray postBody;
    QByteArray method;
    HeaderList headers;
    QByteArray body;
    bool overCap = false;
    bool proxied = false;
    QString refused; // the address the policy refused, once it did
    char errbuf[CURL_ERROR_SIZE] = {0};

    static size_t write(char* data, size_t size, size_t nmemb, void* userp) {
        auto* p = static_cast<Private*>(userp);
        const size_t n = size * nmemb;
        // Counted after decoding, so a small compressed bomb is caught as well.
        if (p->body.size() + qint64(n) > p->options.maxBodyBytes) {
            p->overCap = true;
            // Taking fewer bytes than offered makes libcurl abort. With a cap of 1000 and 900
            // bytes held, a chunk of 100 is still accepted; one of 101 is refused whole.
            return 0;
        }
        p->body.append(data, int(n));
        return n;
    }

    // The address this hop asks for, as libcurl itself read it; libcurl has moved to a redirect's
    // target before it connects for it.
    Hop hop() const {
        Hop h;
        char* effective = nullptr;
        if (curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
            return h;
        h.url = QString::fromUtf8(effective);
        CURLU* parsed = curl_url();
        if (!parsed)
            return h;
        if (curl_url_set(parsed, CURLUPART_URL, effective, 0) == CURLUE_OK) {
            char* host = nullptr;
            if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host)
                h.host = QString::fromUtf8(host);
            curl_free(host);
            char* port = nullptr;
            if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
                h.port = QByteArray(port).toInt();
            curl_free(port);
        }
        curl_url_cleanup(parsed);
        return h;
    }

    // The literal check of this hop, and the connected one unless the connection is the proxy's.
    bool allows(const sockaddr* connected, const QString& connectedText) {
        const AddressPolicy& policy = options.addressPolicy;
        const Hop h = hop();
        if (!policy.allowsHost(h.host, h.port)) {
            refused = h.url;
            return false;
        }
        if (!proxied && connected && !policy.allowsConnection(h.host, h.port, connected)) {
            refused = connectedText + QStringLiteral("（") + h.url + QStringLiteral("）");
            return false;
        }
        return true;
    }

    // Before any connection is made, so a refused address receives nothing at all.
    static curl_socket_t openSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
        auto* p = static_cast<Private*>(clientp);
        const sockaddr* sa = &address->addr;
        if (!p->allows(sa, AddressPolicy::addressText(sa)))
            return CURL_SOCKET_BAD;
        return socket(address->family, address->socktype, address->protocol);
    }

    // Before a name is looked up: a refused one is not even asked for.
    static int resolverStart(void*, void*, void* clientp) {
        return static_cast<Private*>(clientp)->allows(nullptr, QString()) ? 0 : 1;
    }

    // Before every request, on a reused connection too.
    static int prerequest(void* clientp, char* primaryIp, char*, int, int) {
        auto* p = static_cast<Private*>(clientp);
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (primaryIp && inet_pton(AF_INET, primaryIp, &v4->sin_addr) == 1)
            v4->sin_family = AF_INET;
        else if (primaryIp && inet_pton(AF_INET6, primaryIp, &v6->sin6_addr) == 1)
            v6->sin6_family = AF_INET6;
        // An address libcurl cannot name is no address we may reach.
        const bool ok = p->allows(reinterpret_cast<const sockaddr*>(&storage),
                                  QString::fromLatin1(primaryIp ? primaryIp : ""));
        return ok ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    QString reason(CURLcode rc) const {
        if (!refused.isEmpty())
            return AddressPolicy::refusal(refused);
        if (overCap || rc == CURLE_FILESIZE_EXCEEDED)
            return QStringLiteral("响应超过 %1 字节上限").arg(options.maxBodyBytes);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return QStringLiteral("服务器无响应或太慢（超时）");
        return QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
};

void CurlTransfer::globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(const QString& url, const HttpOptions& o, const HttpHeaders& headers,
                           const QByteArray* postBody, const QByteArray& method)
    : m_url(url), d(std::make_unique<Private>()) {
    globalInit();
    d->curl.reset(curl_easy_init());
    if (!d->curl)
        throw Failure(QStringLiteral("网络初始化失败"));
    CURL* h = d->curl.get();
    d->options = o;
    d->url = url.toUtf8();
    d->proxy = o.proxy.toUtf8();
    d->headers = headerList(headers);

    curl_easy_setopt(h, CURLOPT_URL, d->url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Private::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.maxRedirects);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Enables decoding; a caller's own Accept-Encoding header replaces the one this would send.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, o.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // HTTP/2 where a TLS server offers it; transfers to one host then share its connection.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Always set, the empty text for none, so that libcurl applies no proxy variable by itself.
    if (d->proxy.isEmpty())
        d->proxy = environmentProxy(url);
    d->proxied = !d->proxy.isEmpty();
    curl_easy_setopt(h, CURLOPT_PROXY, d->proxy.constData());
    // The proxy chosen is for every hop; no_proxy from the environment must not undo it.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!o.addressPolicy.isOpen()) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Private::openSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, d.get());
        curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &Private::resolverStart);
        curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, d.get());
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Private::prerequest);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, d.get());
    }
    if (d->headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, d->headers.get());
    if (postBody) {
        d->postBody = *postBody;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, d->postBody.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(d->postBody.size()));
        if (!method.isEmpty()) {
            d->method = method;
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, d->method.constData());
        }
    }
}

CurlTransfer::~CurlTransfer() = default;

CURL* CurlTransfer::handle() const {
    return d->curl.get();
}

HttpResponse CurlTransfer::finish(int code) {
    const auto rc = CURLcode(code);
    if (rc != CURLE_OK)
        throw Failure(QStringLiteral("请求 %1 失败：%2").arg(m_url, d->reason(rc)));
    HttpResponse response;
    curl_easy_getinfo(d->curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    char* ct = nullptr;
    if (curl_easy_getinfo(d->curl.get(), CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
        response.contentType = QByteArray(ct);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(d->curl.get(), CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
        response.retryAfterSeconds = qint64(retryAfter);
    response.body = std::move(d->body);
    d->body = QByteArray();
    return response;
}
