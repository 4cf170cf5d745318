#include "VerificationInterceptor.h"

#include "MediaRequestInterceptor.h"

namespace {
bool withinHost(const QString& host, const QString& own) {
    return !own.isEmpty() && (host == own || host.endsWith(QLatin1Char('.') + own));
}
} // namespace

VerificationInterceptor::VerificationInterceptor(const QUrl& page, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_policy(AddressPolicy::stranger(page.toString())),
      m_pageHost(page.host().toLower()) {}

void VerificationInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    if (MediaRequestInterceptor::refused(m_policy, url)) {
        info.block(true);
        return;
    }
    switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet: {
        // The page's own host is that of the document shown, which a challenge may have moved to.
        const QString shown = info.firstPartyUrl().host().toLower();
        const QString host = url.host().toLower();
        if (!withinHost(host, shown.isEmpty() ? m_pageHost : shown))
            info.block(true);
        break;
    }
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        info.block(true);
        break;
    default:
        break;
    }
}
