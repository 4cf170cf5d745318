#include "MediaRequestInterceptor.h"

#include "HeadlessPage.h"

MediaRequestInterceptor::MediaRequestInterceptor(const QByteArray& referer, const AddressPolicy& policy,
                                                 QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_referer(referer), m_policy(policy) {}

void MediaRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (HeadlessPage::refused(m_policy, info.requestUrl())) {
        info.block(true);
        return;
    }
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && !m_referer.isEmpty() &&
        !m_pageAsked.exchange(true))
        info.setHttpHeader(QByteArrayLiteral("Referer"), m_referer);
    if (isMediaAddress(info.requestUrl())) {
        if (!m_noticed.exchange(true))
            emit mediaRequested(info.requestUrl());
        info.block(true);
        return;
    }
    const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
    if (HeadlessPage::neverFetched(type) || type == QWebEngineUrlRequestInfo::ResourceTypeImage ||
        type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet)
        info.block(true);
}

QByteArray MediaRequestInterceptor::refererFor(const QByteArray& referer, const QUrl& page) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's Chromium cancels the page load when the Referer is another origin's address with a
    // path. Sent as a browser would: encoded, without a login or fragment, and only a web address.
    if (referer.isEmpty())
        return referer;
    const QUrl from(QString::fromUtf8(referer));
    const bool web = from.scheme() == QLatin1String("http") || from.scheme() == QLatin1String("https");
    if (!from.isValid() || from.host().isEmpty() || !web)
        return QByteArray();
    const auto port = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    const bool sameOrigin =
        from.scheme() == page.scheme() && from.host() == page.host() && port(from) == port(page);
    if (!sameOrigin)
        return from.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                             QUrl::RemoveFragment)
                   .toEncoded() +
               '/';
    return from.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
#else
    Q_UNUSED(page)
    return referer;
#endif
}

bool MediaRequestInterceptor::isMediaAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mp4")) ||
           path.endsWith(QLatin1String(".flv"));
}
