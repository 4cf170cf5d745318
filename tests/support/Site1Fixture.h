#pragma once

#include "LoopbackServer.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

// A small Interface 1 stand-in whose series the test shapes itself: the search API, series pages,
// episode-1 pages, script files and the resolver, each series with its own delay and faults.
class Site1Fixture {
public:
    struct Series {
        QStringList names;     // episode names, numbered from 1
        int delayMs = 0;       // delay of the series page
        bool noScript = false; // episode 1's page lacks the script reference
    };

    Site1Fixture();
    void setSeries(int id, const Series& series);
    // These episodes of the series are streams (.m3u8) rather than .mp4 files.
    void setStreams(int id, const QList<int>& episodes);
    // The series' pages answer 404 from now on.
    void removeSeries(int id);
    // Body of every search reply; default: no hits.
    void setSearchReply(const QByteArray& json);
    // Resolver reply body for a suffix; default: {"url":"http:\/\/media.anime-site1.com\/v\/SUFFIX"}.
    void setResolverBody(const QByteArray& body, int delayMs = 0);
    // The resolver answers this suffix only after delayMs.
    void setResolverDelay(const QByteArray& suffix, int delayMs);

    LoopbackServer& server() { return m_server; }
    // The answer of this stand-in, for a test whose own server serves these pages beside others.
    ServedReply reply(const ServedRequest& request);
    static QString seriesUrl(int id);
    static QString videoFor(const QString& suffix) {
        return QStringLiteral("http://media.anime-site1.com/v/") + suffix;
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_searchReply = "[]";
    QMap<int, Series> m_series;
    QMap<int, QList<int>> m_streams;
    QByteArray m_resolverBody;
    int m_resolverDelay = 0;
    QMap<QByteArray, int> m_suffixDelay;
    LoopbackServer m_server;
};
