#pragma once

#include "net/AddressPolicy.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

class HostPacer;

// Limits that keep a dead, trickling or hostile server from holding a worker. Callers pass them in
// (see HttpProfiles); nothing here is read from a global.
struct HttpOptions {
    long connectTimeoutMs = 10000;
    long stallSeconds = 20;                   // no byte at all for this long ends the request
    long totalTimeoutMs = 60000;              // the whole request, however it trickles
    qint64 maxBodyBytes = 64LL * 1024 * 1024; // decoded body cap
    long maxRedirects = 10;
    QString proxy; // empty: the usual proxy environment variables apply, read by us
    // Open for the program's own requests; a stranger's for whatever a source asks or a reply names.
    AddressPolicy addressPolicy = AddressPolicy();
    // Background tasks share one, so that their requests to a site are spaced out; none: no wait.
    std::shared_ptr<HostPacer> pacer;
};

struct HttpResponse {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
    // Seconds a Retry-After header asks for (a number or a date); 0 without one.
    qint64 retryAfterSeconds = 0;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
