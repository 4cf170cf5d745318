#pragma once

#include "net/AddressPolicy.h"

#include <QWebEngineUrlRequestInterceptor>

// The requests of a verification page: nothing the policy refuses, nothing no page of ours fetches,
// and pictures and style sheets only from the page's own host and its subdomains (its code image is
// one), so that the page draws its challenge and fetches nothing else on the side.
class VerificationInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    VerificationInterceptor(const QUrl& page, QObject* parent);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const AddressPolicy m_policy;
    const QString m_pageHost;
};
