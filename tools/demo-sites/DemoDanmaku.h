#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

// The comment service with comments of our own for every demo series: its episodes by the anime
// database's subject (each demo series is subject 300000 + its id there; one series is left unmapped,
// as the service's hand-kept mapping leaves some out, and is found by the episode search), and each
// episode's comments behind a redirect to a host of their own, as the service answers. It asks for no
// signature, as a self-hosted server may not.
class DemoDanmaku {
public:
    static QByteArray apiHost() { return "api.danmaku-demo.net"; }
    static QByteArray commentHost() { return "comments.danmaku-demo.net"; }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    // The series the subject mapping leaves out.
    static constexpr int kUnmappedSeries = 2144;
    static constexpr int kSubjectBase = 300000;
    static qint64 episodeId(int seriesId, int episode) { return qint64(seriesId) * 1000 + episode; }

    static QByteArray subjectReply(int subjectId);
    static QByteArray searchReply(const QString& anime, int episode);
    static QByteArray commentsReply(qint64 episodeId);
};
