#include "net/HttpClient.h"

#include "Failure.h"
#include "Utils/CancelToken.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct Sink {
    QByteArray body;
    qint64 cap = 0;
    bool overCap = false;
};

size_t writeBody(char* data, size_t size, size_t nmemb, void* userp) {
    auto* sink = static_cast<Sink*>(userp);
    const size_t n = size * nmemb;
    // Counted after decoding, so a small compressed bomb is caught as well.
    if (sink->body.size() + qint64(n) > sink->cap) {
        sink->overCap = true;
        return 0;
    }
    sink->body.append(data, int(n));
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

HttpClient::HttpClient(const HttpOptions& options) : m_options(options) {}

void HttpClient::globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray HttpClient::percentEncode(const QByteArray& bytes, const QByteArray& keep, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && keep.contains(char(c)))) {
            out.append(char(c));
        } else if (c == ' ' && spaceAsPlus) {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

HttpResponse HttpClient::get(const QString& url, const HttpHeaders& headers) const {
    return perform(url, headers, nullptr);
}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body, const HttpHeaders& headers) const {
    return perform(url, headers, &body);
}

namespace {

// How often a running transfer looks at its job's token.
constexpr int kCancelPollMs = 50;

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

void applyOptions(CURL* h, const HttpOptions& o, const QByteArray& proxy) {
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
    if (!proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
        // A configured proxy is for every request; no_proxy from the environment must not undo it.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }
}

// Runs the transfer, looking at the job's token between waits. Returns libcurl's result, or nothing
// when the job was cancelled.
std::optional<CURLcode> runCancellable(CURL* h) {
    const CancelToken token = CancelToken::current();
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        throw Failure(QStringLiteral("网络初始化失败"));
    std::optional<CURLcode> result;
    for (;;) {
        if (token.isCancelled())
            break;
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        int queued = 0;
        if (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued); msg && msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            break;
        }
        if (running == 0)
            break;
        curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    if (!result && !token.isCancelled())
        throw Failure(QStringLiteral("网络传输出错"));
    return result;
}

QString failureReason(CURLcode rc, const Sink& sink, const HttpOptions& o, const char* errbuf) {
    if (sink.overCap || rc == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("响应超过 %1 字节上限").arg(o.maxBodyBytes);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("服务器无响应或太慢（超时）");
    return QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

} // namespace

HttpResponse HttpClient::perform(const QString& url, const HttpHeaders& headers,
                                 const QByteArray* postBody) const {
    globalInit();
    CurlHandle curl(curl_easy_init());
    if (!curl)
        throw Failure(QStringLiteral("网络初始化失败"));
    CURL* h = curl.get();

    const QByteArray urlBytes = url.toUtf8();
    const QByteArray proxy = m_options.proxy.toUtf8();
    const HeaderList list = headerList(headers);
    Sink sink;
    sink.cap = m_options.maxBodyBytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    applyOptions(h, m_options, proxy);
    if (list)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    if (postBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody->size()));
    }

    const std::optional<CURLcode> rc = runCancellable(h);
    if (!rc)
        throw Failure(QStringLiteral("请求 %1 已取消").arg(url));
    if (*rc != CURLE_OK)
        throw Failure(
            QStringLiteral("请求 %1 失败：%2").arg(url, failureReason(*rc, sink, m_options, errbuf)));

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* ct = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
        response.contentType = QByteArray(ct);
    response.body = std::move(sink.body);
    return response;
}
