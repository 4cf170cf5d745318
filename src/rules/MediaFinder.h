#pragma once

#include "base/NetContext.h"
#include "rules/RuleCookies.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Finds the video address of an episode page: in the page itself, else in its iframes (a few levels
// deep), else, for pages that build the address with script, through the separate program
// lumora-resolve. Only http(s) addresses are fetched or returned. Throws Failure with the reason.
class MediaFinder {
public:
    static constexpr int kMaxDepth = 3;  // iframe levels followed below the episode page
    static constexpr int kMaxPages = 12; // pages fetched for one episode at most
    static constexpr int kResolverTimeoutMs = 20000;
    // lumora-resolve's exit codes for a request it refuses and for a sandbox that cannot start.
    static constexpr int kResolverUsage = 64;
    static constexpr int kResolverNoSandbox = 3;
    // The longest request line lumora-resolve reads.
    static constexpr int kMaxResolverRequest = 64 * 1024;

    // resolverPath: the lumora-resolve program; empty or missing means only the static search runs.
    // The resolver gets resolverTimeoutMs for the page and a little more to start and stop.
    MediaFinder(const NetContext& net, const QByteArray& userAgent, const QByteArray& referer,
                const QString& resolverPath, int resolverTimeoutMs = kResolverTimeoutMs);

    // What a passed verification left for the rule: its cookies go with the pages of their hosts,
    // its User-Agent with every page.
    void setCookies(const RuleCookies& cookies) { m_cookies = cookies; }

    // A link whose path ends in a video file's extension is the video itself and is not fetched.
    QString find(const QString& pageUrl) const;

    // The static half: the address found in the page or its iframes, or empty; *refused, when
    // given, tells the first iframe refused by the address policy.
    QString findStatic(const QString& pageUrl, QString* refused = nullptr) const;
    // The resolver half; throws Failure when it gives no address.
    QString resolve(const QString& pageUrl) const;

    // Where the program looks for lumora-resolve: beside itself, unless another place was set (a test
    // runs from a folder of its own).
    static QString defaultResolverPath();
    static void setDefaultResolverPath(const QString& path);
    // lumora-resolve's environment: the proxy of the program's own page requests.
    static QList<QByteArray> resolverEnvironment(const NetContext& net);

private:
    QString searchPage(const QString& url, int depth, QStringList* seen, QString* refused) const;

    NetContext m_net;
    QByteArray m_userAgent;
    QByteArray m_referer;
    QString m_resolverPath;
    int m_resolverTimeoutMs;
    RuleCookies m_cookies;
};
