#pragma once

#include "PageAddressFilter.h"

#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

// Sees every request the page makes (on Chromium's IO thread). Pictures, fonts, media and style
// sheets are never fetched, nor workers (a worker could open a WebSocket); the first request for a
// media address is reported and blocked too. The filter says what else is refused.
class MediaRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // referer goes with the first page request only: Chromium drops it from the load's own headers.
    MediaRequestInterceptor(const QByteArray& referer, const PageAddressFilter& filter, QObject* parent);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // Whether a media address was seen; safe from any thread, set before the request is blocked.
    bool noticed() const { return m_noticed.load(); }

    // An http(s) address whose path (query ignored) ends in .m3u8, .mp4 or .flv.
    static bool isMediaAddress(const QUrl& url);
    // localhost (and its subdomains) or an address literal in the loopback, private or link-local
    // ranges, or the unspecified address. A name is taken as it is: through a proxy the loader never
    // learns what it resolves to.
    static bool isLocalHost(const QString& host);

signals:
    // Emitted once, from the IO thread: connect queued.
    void mediaRequested(const QUrl& url);

private:
    const QByteArray m_referer;
    const PageAddressFilter m_filter;
    std::atomic_bool m_noticed{false};
    std::atomic_bool m_pageAsked{false};
};
