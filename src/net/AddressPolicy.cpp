#include "net/AddressPolicy.h"

#include <QStringList>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

namespace {

int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url.port(443);
    if (scheme == QLatin1String("http"))
        return url.port(80);
    return url.port();
}

// The address a host names when it is written as one, in any form the C library reads: decimal
// 2130706433, hex 0x7f000001, octal 0177.0.0.1, short 127.1, IPv6.
std::optional<sockaddr_storage> numericAddress(const QString& host) {
    const QByteArray text = host.toLatin1();
    if (text.isEmpty() || host.size() != text.size())
        return std::nullopt;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<sockaddr_storage> result;
    if (found->ai_addrlen <= sizeof(sockaddr_storage)) {
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        std::memcpy(&storage, found->ai_addr, found->ai_addrlen);
        result = storage;
    }
    freeaddrinfo(found);
    return result;
}

bool isLocalV4(quint32 a) {
    struct Range {
        quint32 base;
        int bits;
    };
    static const Range ranges[] = {
        {0x00000000u, 8},  // "this network", 0.0.0.0 among it
        {0x0A000000u, 8},  // 10/8
        {0x64400000u, 10}, // 100.64/10, carrier-grade NAT
        {0x7F000000u, 8},  // loopback
        {0xA9FE0000u, 16}, // link-local
        {0xAC100000u, 12}, // 172.16/12
        {0xC0A80000u, 16}, // 192.168/16
    };
    for (const Range& r : ranges)
        if ((a >> (32 - r.bits)) == (r.base >> (32 - r.bits)))
            return true;
    return false;
}

bool isLocalV6(const unsigned char* b) {
    static const unsigned char zero[16] = {0};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) // :: and ::1
        return true;
    if ((b[0] & 0xFE) == 0xFC) // fc00::/7
        return true;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // fe80::/10
        return true;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mapped, 12) == 0)
        return isLocalV4(quint32(b[12]) << 24 | quint32(b[13]) << 16 | quint32(b[14]) << 8 | quint32(b[15]));
    return false;
}

bool isLocalName(const QString& host) {
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"));
}

} // namespace

AddressPolicy AddressPolicy::stranger(const QString& ownSite) {
    AddressPolicy policy;
    policy.m_stranger = true;
    policy.allow(ownSite);
    return policy;
}

void AddressPolicy::allow(const QString& ownSite) {
    const QUrl site(ownSite.trimmed());
    if (ownSite.trimmed().isEmpty() || !site.isValid())
        return;
    Site allowed{normalizedHost(site.host()), defaultPort(site)};
    if (!allowed.host.isEmpty() && allowed.port >= 0 && !isException(allowed.host, allowed.port))
        m_allowed.append(allowed);
}

QString AddressPolicy::exception() const {
    QStringList sites;
    for (const Site& site : m_allowed) {
        const QString host = site.host.contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + site.host + QLatin1Char(']')
                                 : site.host;
        sites << host + QLatin1Char(':') + QString::number(site.port);
    }
    return sites.join(QStringLiteral(", "));
}

bool AddressPolicy::allowsUrl(const QString& url) const {
    return isOpen() || allowsUrl(QUrl(url));
}

bool AddressPolicy::allowsUrl(const QUrl& url) const {
    if (isOpen())
        return true;
    if (!url.isValid())
        return false;
    return allowsHost(url.host(), defaultPort(url));
}

bool AddressPolicy::allowsHost(const QString& host, int port) const {
    if (isOpen())
        return true;
    const QString normalized = normalizedHost(host);
    if (normalized.isEmpty())
        return false;
    return !isLocalHost(normalized) || isException(normalized, port);
}

bool AddressPolicy::allowsConnection(const QString& host, int port, const sockaddr* address) const {
    if (isOpen())
        return true;
    // The source's own site may be a name on the user's network: whatever it resolves to is its own.
    if (isException(normalizedHost(host), port))
        return true;
    return !isLocalAddress(address);
}

bool AddressPolicy::isException(const QString& normalized, int port) const {
    if (normalized.isEmpty())
        return false;
    for (const Site& site : m_allowed)
        if (site.host == normalized && site.port == port)
            return true;
    return false;
}

bool AddressPolicy::isLocalHost(const QString& host) {
    const QString normalized = normalizedHost(host);
    if (normalized.isEmpty())
        return false;
    if (isLocalName(normalized))
        return true;
    const auto address = numericAddress(normalized);
    return address && isLocalAddress(reinterpret_cast<const sockaddr*>(&*address));
}

bool AddressPolicy::isLocalAddress(const sockaddr* address) {
    if (!address)
        return true;
    if (address->sa_family == AF_INET)
        return isLocalV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6)
        return isLocalV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
    // Anything but an internet address (a local socket, say) is not for a stranger.
    return true;
}

QString AddressPolicy::normalizedHost(const QString& input) {
    QString host = input.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return QString();
    QUrl url;
    url.setHost(host);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QString name = url.host(QUrl::EncodeUnicode).toLower();
    QString decoded = url.host(QUrl::FullyDecoded);
    // A name and its rooted form (with the final dot) are one host.
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
        decoded.chop(1);
    }
    if (name.isEmpty())
        return QString();
    if (const auto address = numericAddress(decoded))
        return AddressPolicy::addressText(reinterpret_cast<const sockaddr*>(&*address));
    return name;
}

namespace {
const QString kRefusal = QStringLiteral("拒绝访问本机或局域网地址：");
}

QString AddressPolicy::addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

QString AddressPolicy::refusal(const QString& address) {
    return kRefusal + address;
}

bool AddressPolicy::isRefusal(const QString& failure) {
    return failure.contains(kRefusal);
}
