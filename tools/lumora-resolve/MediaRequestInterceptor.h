#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

// Sees every request the page makes (on Chromium's IO thread). Pictures, fonts, media and style
// sheets are never fetched; the first request for a media address is reported and blocked too.
// A page on a public host reaches no address literal of this machine or its network, nor localhost.
class MediaRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // referer goes with the first page request only: Chromium drops it from the load's own headers.
    // pageHost: the host of the page asked for; when it is itself a local one, local requests pass.
    MediaRequestInterceptor(const QByteArray& referer, const QString& pageHost, QObject* parent);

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
    const bool m_localPage;
    std::atomic_bool m_noticed{false};
    std::atomic_bool m_pageAsked{false};
};
