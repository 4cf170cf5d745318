#include "MediaRequestInterceptor.h"

#include <QHostAddress>

MediaRequestInterceptor::MediaRequestInterceptor(const QByteArray& referer, const PageAddressFilter& filter,
                                                 QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_referer(referer), m_filter(filter) {}

void MediaRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (m_filter.refuses(info.requestUrl())) {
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

bool MediaRequestInterceptor::isLocalHost(const QString& input) {
    QString host = input.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    // ::ffff:127.0.0.1 is 127.0.0.1.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() ||
        address.isEqual(QHostAddress::AnyIPv4) || address.isEqual(QHostAddress::AnyIPv6))
        return true;
    for (const char* range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"})
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range))))
            return true;
    return false;
}
