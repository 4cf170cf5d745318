#pragma once

#include "net/HttpTypes.h"

#include <QByteArray>
#include <QString>
#include <memory>

typedef void CURL;

// One request as a libcurl easy handle with the program's limits applied (redirects, decoding, TLS
// verified, no cookies, the caller's timeouts and body cap), and the reading of what came back.
// Whoever runs the handle (a private multi handle or a shared transfer loop) owns this object
// while libcurl works on it: libcurl writes into it.
class CurlTransfer {
public:
    // Throws Failure when libcurl cannot make a handle. A body is POSTed unless method names another
    // verb for it (PUT, PATCH).
    CurlTransfer(const QString& url, const HttpOptions& options, const HttpHeaders& headers = {},
                 const QByteArray* postBody = nullptr, const QByteArray& method = QByteArray());
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // libcurl's process-wide setup; must run once before any thread starts.
    static void globalInit();

    CURL* handle() const;
    const QString& url() const { return m_url; }

    // Once libcurl has reported code (a CURLcode) for the handle: the response, or Failure with a
    // readable reason. An HTTP error status is a response, not a failure.
    HttpResponse finish(int code);

private:
    struct Private;
    QString m_url;
    std::unique_ptr<Private> d;
};
