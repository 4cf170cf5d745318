#include "MediaRequestInterceptor.h"

MediaRequestInterceptor::MediaRequestInterceptor(const QByteArray& referer, const AddressPolicy& policy,
                                                 QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_referer(referer), m_policy(policy) {}

void MediaRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (refused(m_policy, info.requestUrl())) {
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
    switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        info.block(true);
        break;
    default:
        break;
    }
}

bool MediaRequestInterceptor::isMediaAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mp4")) ||
           path.endsWith(QLatin1String(".flv"));
}

bool MediaRequestInterceptor::refused(const AddressPolicy& policy, const QUrl& url) {
    // data:, blob: and about: name no host to reach.
    return !url.host().isEmpty() && !policy.allowsUrl(url);
}
