#include "VerificationInterceptor.h"

#include "HeadlessPage.h"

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
    if (HeadlessPage::refused(m_policy, url)) {
        info.block(true);
        return;
    }
    const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
    if (HeadlessPage::neverFetched(type)) {
        info.block(true);
    } else if (type == QWebEngineUrlRequestInfo::ResourceTypeImage ||
               type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet) {
        // The page's own host is that of the document shown, which a challenge may have moved to.
        const QString shown = info.firstPartyUrl().host().toLower();
        if (!withinHost(url.host().toLower(), shown.isEmpty() ? m_pageHost : shown))
            info.block(true);
    }
}
