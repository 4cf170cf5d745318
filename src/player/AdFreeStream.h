#pragma once

#include "net/HttpTypes.h"
#include "sources/PlayerHeaders.h"

#include <QString>
#include <QStringList>

// An HLS episode without the groups a site splices into it: the playlist is fetched (a master's first
// variant), cleaned by HlsCleaner and written to a private folder, and the player is given that file.
class AdFreeStream {
public:
    AdFreeStream() = delete;

    struct Outcome {
        QString found;   // the video's address as resolved
        QString address; // what to play: the cleaned file, else the address as it was
        QString said;    // the console line: what was cut, or why nothing was; empty when nothing to say
    };

    // On a worker (it fetches). Anything but a finished stream with splices plays as it is; a playlist
    // that cannot be read or judged does too, with a line saying why. headers go with the requests,
    // as they go with the player's.
    static Outcome prepare(const QString& address, const HttpOptions& options, const PlayerHeaders& headers);

    // Whether a stream address is one the cut applies to: its path, the query aside, ends in ".m3u8".
    static bool isStream(const QString& address);
    // True for a playlist prepare wrote: the players and play on accept these besides http(s).
    static bool isOwnPlaylist(const QString& path);
    // mpv refuses remote segments from a local playlist unless its demuxer may open them, and then
    // plays each segment as a playlist entry of its own. Our file is read by mpv and its demuxer may
    // fetch over http(s) only, so no segment, key or nested playlist opens a local file; should the
    // demuxer fail, mpv's own playlist reader takes no local entry from a fetched playlist. On the
    // command line, the file within a group of its own options:
    static QStringList mpvArguments(const QString& playlist);
    // The same as options of a file appended to mpv's playlist ("loadfile URL append OPTIONS").
    static QString mpvFileOptions();
    // Where the cleaned playlists go, only this user may enter; empty when none can be made.
    static QString folder();

    // A playlist larger than this is not an episode's.
    static constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;
};
