#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Limits that keep a dead, trickling or hostile server from holding a worker. Callers pass them in
// (see HttpProfiles); nothing here is read from a global.
struct HttpOptions {
    long connectTimeoutMs = 10000;
    long stallSeconds = 20;                   // no byte at all for this long ends the request
    long totalTimeoutMs = 60000;              // the whole request, however it trickles
    qint64 maxBodyBytes = 64LL * 1024 * 1024; // decoded body cap
    long maxRedirects = 10;
    QString proxy; // empty: the usual proxy environment variables apply
};

struct HttpResponse {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The one place that talks HTTP. One fresh libcurl handle per request, used synchronously (meant for
// worker threads). Redirects followed, gzip/deflate decoded, no cookies, TLS verified. The running
// job's cancellation token is checked while the transfer runs, so a cancelled request ends within
// about 100 ms. Every failure throws Failure with a readable message; an HTTP error status is not a
// failure.
class HttpClient {
public:
    explicit HttpClient(const HttpOptions& options);

    // Headers go out in the given order. An Accept-Encoding among them is sent as given and the
    // body is still decoded.
    HttpResponse get(const QString& url, const HttpHeaders& headers = {}) const;
    HttpResponse post(const QString& url, const QByteArray& body, const HttpHeaders& headers = {}) const;

    const HttpOptions& options() const { return m_options; }

    // Must run once before any thread starts.
    static void globalInit();

    // Every byte as %XX (upper-case hex) except ASCII letters, digits and the bytes in keep; with
    // spaceAsPlus the space becomes "+".
    static QByteArray percentEncode(const QByteArray& bytes, const QByteArray& keep, bool spaceAsPlus);
    // application/x-www-form-urlencoded value: UTF-8 bytes as %XX (upper-case) except
    // A-Z a-z 0-9 - . _ ~, and the space as "+".
    static QByteArray formEncode(const QByteArray& bytes) { return percentEncode(bytes, "-._~", true); }
    static QByteArray formEncode(const QString& text) { return formEncode(text.toUtf8()); }

private:
    HttpResponse perform(const QString& url, const HttpHeaders& headers, const QByteArray* postBody) const;
    HttpOptions m_options;
};
