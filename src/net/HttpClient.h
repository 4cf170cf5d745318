#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Limits that keep a dead or hostile server from hanging a worker.
struct HttpOptions {
    long connectTimeoutMs = 10000;
    long stallSeconds = 20;                 // no byte at all for this long ends the request
    qint64 maxBodyBytes = 64LL * 1024 * 1024; // decoded body cap
    long maxRedirects = 10;
    QString proxy;                          // empty: the usual proxy environment variables apply

    // What a client built without explicit options uses; tests shorten the limits here.
    static HttpOptions& defaults();
};

struct HttpResponse {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The one place that talks HTTP. One fresh libcurl handle per request, used synchronously (meant for
// worker threads). Redirects followed, gzip/deflate decoded, no cookies, TLS verified. Every failure
// throws Failure with a readable message; an HTTP error status is not a failure.
class HttpClient {
public:
    HttpClient();
    explicit HttpClient(const HttpOptions& options);

    // Headers go out in the given order. An Accept-Encoding among them is sent as given and the
    // body is still decoded.
    HttpResponse get(const QString& url, const HttpHeaders& headers = {}) const;
    HttpResponse post(const QString& url, const QByteArray& body, const HttpHeaders& headers = {}) const;

    // Must run once before any thread starts.
    static void globalInit();

    // application/x-www-form-urlencoded value: UTF-8 bytes as %XX (upper-case) except
    // A-Z a-z 0-9 - . _ ~, and the space as "+".
    static QByteArray formEncode(const QByteArray& bytes);
    static QByteArray formEncode(const QString& text) { return formEncode(text.toUtf8()); }

private:
    HttpResponse perform(const QString& url, const HttpHeaders& headers, const QByteArray* postBody) const;
    HttpOptions m_options;
};
