#pragma once

#include "LoopbackServer.h"

#include <QList>
#include <QString>

// The Interface 1 catalogue site (series pages, episode pages, play-data scripts), its link resolver
// and the media host with the sample videos. Requests to the anime-site1.com hosts, or straight to
// the loopback address, are recognised by path.
class DemoSite1 {
public:
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    static QByteArray mediaHost() { return "media.anime-site1.com"; }
    // Episode numbers that a series page leaves out of its list (the numbering has a gap there).
    static QList<int> unlisted(int seriesId);
    // Folder that holds video/ with the sample clips.
    static QString mediaFolder();

    static QByteArray seriesPage(int seriesId);
    static QByteArray episodePage(int seriesId, int episode, const QByteArray& host);
    static QByteArray playData(int seriesId);
    static ServedReply resolve(const ServedRequest& request);
    static ServedReply media(const QByteArray& path);
};
