#pragma once

#include "base/EpisodeTable.h"
#include "sources/PlayerHeaders.h"
#include "jobs/CancelToken.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <optional>

class PlayerSession;

// Starts an external media player on a video address without making the caller wait.
class VideoUtil {
public:
    VideoUtil() = delete;

    // Chooses the player from the settings as they are at this call.
    static QPointer<QThread> play(const QString& link, const LogSink& log);
    // Starts a worker named "播放" that runs the player chosen for the link with the link as its one
    // argument and waits for it to end. Refusals and start failures reach log from the worker. The
    // worker deletes itself when it finishes; the returned handle turns null then.
    // Cancelling token (the program is ending) stops the wait, never the player.
    // With a session, its options go before the link and it watches the player in place of the
    // plain wait. The source's headers go to the players that take them, after the session's options.
    static QPointer<QThread> play(const QString& link, const std::optional<QString>& potPath,
                                  const std::optional<QString>& vlcPath, const LogSink& log,
                                  const CancelToken& token = CancelToken(),
                                  std::shared_ptr<PlayerSession> session = {},
                                  const PlayerHeaders& headers = {});

    // The player a link goes to, so that a caller can prepare its session for it.
    static std::optional<QString> programFor(const QString& link, const std::optional<QString>& potPath,
                                             const std::optional<QString>& vlcPath);

    // The options that hand headers to program (mpv and VLC; other players get none), one argument
    // each so that no value can become an option of its own; none at all when a value holds a control
    // character.
    static std::optional<QStringList> headerArguments(const QString& program, const PlayerHeaders& headers);

    // True when the last five characters, lower-cased, are ".m3u8": those go to the backup player.
    static bool isPlaylist(const QString& link);
    // An absolute http or https address without control characters. Anything else could reach the
    // player as an option or a local file.
    static bool isSafeLink(const QString& link);
};
