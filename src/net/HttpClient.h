#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QString>

// The one place that talks HTTP. One fresh libcurl handle per request, used synchronously (meant for
// worker threads). Redirects followed, gzip/deflate decoded, no cookies, TLS verified. The token it
// is given is checked while the transfer runs, so a cancelled request ends within about 100 ms. Every
// failure throws Failure with a readable message; an HTTP error status is not a failure.
class HttpClient {
public:
    HttpClient(const HttpOptions& options, const CancelToken& token);

    // Headers go out in the given order. An Accept-Encoding among them is sent as given and the
    // body is still decoded.
    HttpResponse get(const QString& url, const HttpHeaders& headers = {}) const;
    HttpResponse post(const QString& url, const QByteArray& body, const HttpHeaders& headers = {}) const;
    // The body sent with these verbs as with POST. Any 2xx (a 204 with no body too) is the server's
    // yes; the caller reads the status.
    HttpResponse put(const QString& url, const QByteArray& body, const HttpHeaders& headers = {}) const;
    HttpResponse patch(const QString& url, const QByteArray& body, const HttpHeaders& headers = {}) const;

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
    HttpResponse perform(const QString& url, const HttpHeaders& headers, const QByteArray* postBody,
                         const QByteArray& method = QByteArray()) const;
    HttpOptions m_options;
    CancelToken m_token;
};
