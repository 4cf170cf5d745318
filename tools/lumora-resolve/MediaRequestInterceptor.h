#pragma once

#include "net/AddressPolicy.h"

#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

// Sees every request the page makes (on Chromium's IO thread). Pictures and style sheets are never
// fetched, nor what no page of ours fetches; the first request for a media address is reported and
// blocked too. The policy says where else the page may not go.
class MediaRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // referer goes with the first page request only: Chromium drops it from the load's own headers.
    MediaRequestInterceptor(const QByteArray& referer, const AddressPolicy& policy, QObject* parent);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // Whether a media address was seen; safe from any thread, set before the request is blocked.
    bool noticed() const { return m_noticed.load(); }

    // The Referer to send for page: referer itself on Qt 5. On Qt 6, whose Chromium cancels the load
    // otherwise, another origin's address goes as that origin alone (what browsers send another site
    // by default), the page's own site's encoded, and what is no web address not at all.
    static QByteArray refererFor(const QByteArray& referer, const QUrl& page);

    // An http(s) address whose path (query ignored) ends in .m3u8, .mp4 or .flv.
    static bool isMediaAddress(const QUrl& url);

signals:
    // Emitted once, from the IO thread: connect queued.
    void mediaRequested(const QUrl& url);

private:
    const QByteArray m_referer;
    const AddressPolicy m_policy;
    std::atomic_bool m_noticed{false};
    std::atomic_bool m_pageAsked{false};
};
