#pragma once

#include "LoopbackServer.h"

#include <QByteArray>

// A site whose search and series come from a JSON API on a host of its own, as the JSON rules
// describe such sites: the search answers {data: {videos: [...]}} with numeric ids, a series names
// its slug and its play sources, and the episode pages on the site itself are addressed by slug,
// source index and episode index (both counted from 0), the video in an iframe'd player.
class DemoApiSite {
public:
    static QByteArray host() { return "www.dmjk-anime.net"; }
    static QByteArray apiHost() { return "api.dmjk-anime.net"; }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    static QByteArray searchReply(const QString& word, int pageSize);
    static QByteArray seriesReply(int seriesId);
    static QByteArray slugOf(int seriesId) { return "s" + QByteArray::number(seriesId) + "-jk"; }
    // road and episode count from 0.
    static QByteArray episodePage(const QByteArray& slug, int road, int episode);
};
