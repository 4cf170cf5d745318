#pragma once

#include <QString>
#include <QUrl>

// What a page may not reach: this machine and its network (loopback, private, link-local and the
// like, and localhost), written in any form. The one exception is the host and port of the page
// asked for when that is itself such an address: a site on the user's own network, chosen by the
// program. A name is taken as it is: through a proxy the loader never learns what it resolves to.
class PageAddressFilter {
public:
    explicit PageAddressFilter(const QUrl& page);

    bool refuses(const QUrl& url) const;

private:
    QString m_ownHost; // empty: the page is on a public host and has no exception
    int m_ownPort = -1;
};
