#include "net/CurlTransfer.h"

#include "jobs/Failure.h"

#include <curl/curl.h>
#include <mutex>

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

} // namespace

struct CurlTransfer::Private {
    CurlHandle curl;
    HttpOptions options;
    QByteArray url;
    QByteArray proxy;
    QByteArray postBody;
    HeaderList headers;
    QByteArray body;
    bool overCap = false;
    char errbuf[CURL_ERROR_SIZE] = {0};

    static size_t write(char* data, size_t size, size_t nmemb, void* userp) {
        auto* p = static_cast<Private*>(userp);
        const size_t n = size * nmemb;
        // Counted after decoding, so a small compressed bomb is caught as well.
        if (p->body.size() + qint64(n) > p->options.maxBodyBytes) {
            p->overCap = true;
            return 0;
        }
        p->body.append(data, int(n));
        return n;
    }

    QString reason(CURLcode rc) const {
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
                           const QByteArray* postBody)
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
    if (!d->proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, d->proxy.constData());
        // A configured proxy is for every request; no_proxy from the environment must not undo it.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }
    if (d->headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, d->headers.get());
    if (postBody) {
        d->postBody = *postBody;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, d->postBody.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(d->postBody.size()));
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
