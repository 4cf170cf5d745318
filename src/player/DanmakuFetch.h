#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"
#include "player/DanmakuStyle.h"

#include <QString>

class DanmakuTrack;

// One episode's comments, from the service to a subtitle file in the private folder of the cleaned
// playlists: the episode found, its comments read, written by DanmakuWriter. On a worker.
class DanmakuFetch {
public:
    struct Request {
        QString base; // the service's address
        HttpOptions options;
        QString appId;
        QString appSecret;
        QString cacheFolder;
        int subjectId = 0; // the series' anime-database subject, 0 when not matched
        QString title;     // the series' title
        int number = 0;    // the episode's number
        DanmakuStyle style;
    };
    struct Outcome {
        QString file; // empty when there is nothing to show
        QString said; // what to say of the episode's comments ("已载入 288 条"), or empty
    };

    // Settles track whatever happens; Failure (the service refused, the network failed) is thrown on
    // after that, for the caller to say.
    static Outcome run(const Request& request, DanmakuTrack& track, const CancelToken& token);

    // The episode's number in its name ("第12集", "12 END"), else its place in the table.
    static int episodeNumber(const QString& name, int index);
    // Where the subtitle files go: beside the cleaned playlists, only this user may enter.
    static QString folder();
    // A file written after this long is no longer used by a player that started with it.
    static constexpr qint64 kKeepSeconds = 24 * 3600;
};
