#pragma once

#include "LoopbackServer.h"

#include <QString>

// The Interface 2 site: a GBK search page answering POST, series pages whose episode list appears
// once per play source, player pages and play-data scripts whose links lead to the sample videos of
// the Interface 1 media host. Only requests to its own host are answered.
class DemoSite2 {
public:
    static QByteArray host() { return "www.anime-site2.net"; }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    // A title of this site only, holding a double quote and an apostrophe; found by "少女".
    static QString quotedTitle();

    static QByteArray searchPage(const QString& word);
    static QByteArray seriesPage(int seriesId);
    static QByteArray playerPage(int seriesId, int episode);
    static QByteArray playData(int seriesId);
};
