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

bool MediaRequestInterceptor::isMediaAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mp4")) ||
           path.endsWith(QLatin1String(".flv"));
}
