#pragma once

#include "LoopbackServer.h"

#include <QByteArray>

// A site of ordinary UTF-8 pages that the shipped rule describes: a search page, series pages with
// two play sources, episode pages whose video sits in an iframe'd player, and one series whose
// episode pages assemble the address in script. Only requests to its own host are answered.
class DemoSite3 {
public:
    static QByteArray host() { return "www.dm3-anime.net"; }
    // The series whose episode pages build the address in script (source A sets it on a <video>,
    // source B asks for the playlist by XHR); no address stands in its pages.
    static int scriptedSeries() { return 2133; }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    static QByteArray searchPage(const QString& word);
    static QByteArray seriesPage(int seriesId);
    // road is 1 or 2: source A plays the mp4 clips, source B the HLS stream.
    static QByteArray episodePage(int seriesId, int road, int episode);
    static QByteArray playerPage(const QByteArray& address);
    // The address an episode plays; the same for the iframe'd and the scripted pages.
    static QByteArray mediaAddress(int seriesId, int road, int episode);
};
