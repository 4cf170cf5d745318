#include "net/HttpClient.h"

#include "jobs/Failure.h"
#include "net/CurlTransfer.h"
#include "net/HostPacer.h"

#include <QUrl>
#include <curl/curl.h>
#include <memory>
#include <optional>

HttpClient::HttpClient(const HttpOptions& options, const CancelToken& token)
    : m_options(options), m_token(token) {}

void HttpClient::globalInit() {
    CurlTransfer::globalInit();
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

HttpResponse HttpClient::put(const QString& url, const QByteArray& body, const HttpHeaders& headers) const {
    return perform(url, headers, &body, QByteArrayLiteral("PUT"));
}

HttpResponse HttpClient::patch(const QString& url, const QByteArray& body, const HttpHeaders& headers) const {
    return perform(url, headers, &body, QByteArrayLiteral("PATCH"));
}

namespace {

// How often a running transfer looks at its token.
constexpr int kCancelPollMs = 50;

// Runs the transfer, looking at token between waits. Returns libcurl's result, or nothing when token
// was cancelled.
std::optional<CURLcode> runCancellable(CURL* h, const CancelToken& token) {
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

} // namespace

HttpResponse HttpClient::perform(const QString& url, const HttpHeaders& headers, const QByteArray* postBody,
                                 const QByteArray& method) const {
    const HostPacer::Slot slot(m_options.pacer.get(), QUrl(url).host(), m_token);
    if (!slot.granted())
        throw Failure(QStringLiteral("请求 %1 已取消").arg(url));
    CurlTransfer transfer(url, m_options, headers, postBody, method);
    const std::optional<CURLcode> rc = runCancellable(transfer.handle(), m_token);
    if (!rc)
        throw Failure(QStringLiteral("请求 %1 已取消").arg(url));
    return transfer.finish(*rc);
}
