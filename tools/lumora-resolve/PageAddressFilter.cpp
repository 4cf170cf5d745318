#include "PageAddressFilter.h"

#include "MediaRequestInterceptor.h"

namespace {
int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

PageAddressFilter::PageAddressFilter(const QUrl& page) {
    if (MediaRequestInterceptor::isLocalHost(page.host())) {
        m_ownHost = page.host().toLower();
        m_ownPort = portOf(page);
    }
}

bool PageAddressFilter::refuses(const QUrl& url) const {
    if (!MediaRequestInterceptor::isLocalHost(url.host()))
        return false;
    return m_ownHost.isEmpty() || url.host().toLower() != m_ownHost || portOf(url) != m_ownPort;
}
