#pragma once

#include <QList>
#include <QString>
#include <QUrl>

struct sockaddr;

// Which addresses a request may reach. The program's own requests (its endpoints, what the user typed
// in the settings) are open. A request made for a source, or named by what a source sent, is a
// stranger's: it may not reach this machine or its network (loopback, private, link-local,
// unspecified, carrier-grade NAT, the IPv4-mapped forms of these, the localhost names), however the
// address is written; only the one host and port of the source's own site stay allowed, for a site
// that is itself on such an address. Qt Core and the C library only, so every process can use it.
class AddressPolicy {
public:
    // Open: nothing is refused.
    AddressPolicy() = default;
    // A stranger's request. ownSite: the source's own site (an http(s) address), empty for none.
    static AddressPolicy stranger(const QString& ownSite = QString());

    // Allows one more site of the source's own (a built-in interface has several endpoints).
    void allow(const QString& ownSite);

    bool isOpen() const { return !m_stranger; }
    // The allowed "host:port" of the source's own sites, comma-separated; empty without one.
    QString exception() const;

    // The literal check: whether the address as written may be asked for. An address that does not
    // parse, or has no host, is refused by a stranger's policy.
    bool allowsUrl(const QString& url) const;
    bool allowsUrl(const QUrl& url) const;
    bool allowsHost(const QString& host, int port) const;
    // The connected check: whether a hop to host:port may connect to address (AF_INET or AF_INET6).
    bool allowsConnection(const QString& host, int port, const struct sockaddr* address) const;

    // What the policy refuses for a stranger, without the exception: a host name or an address in any
    // form the URL parser or the C library reads.
    static bool isLocalHost(const QString& host);
    static bool isLocalAddress(const struct sockaddr* address);
    // The host as compared: lower case, no trailing dot, an address in its plain form ("127.0.0.1",
    // "::1"); empty when it is not a valid host.
    static QString normalizedHost(const QString& host);
    // An internet address as text ("127.0.0.1", "::1"); empty for any other kind.
    static QString addressText(const struct sockaddr* address);
    // The reason a refused request fails with, and whether a failure's text holds one.
    static QString refusal(const QString& address);
    static bool isRefusal(const QString& failure);

private:
    bool isException(const QString& normalized, int port) const;

    struct Site {
        QString host; // normalised
        int port = -1;
    };
    bool m_stranger = false;
    QList<Site> m_allowed;
};
