#pragma once

#include "PageAddressFilter.h"

#include <QWebEngineUrlRequestInterceptor>

// The requests of a verification page: what the filter refuses, no font, media, plugin or worker,
// and pictures and style sheets only from the page's own host and its subdomains (its code image is
// one), so that the page draws its challenge and fetches nothing else on the side.
class VerificationInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    VerificationInterceptor(const QUrl& page, QObject* parent);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const PageAddressFilter m_filter;
    const QString m_pageHost;
};
