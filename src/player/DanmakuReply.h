#pragma once

#include "player/DanmakuComment.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Readers of the comment service's replies. Each is bounded: a reply that is too large, too deep or
// not of the expected shape throws Failure; what is kept of a reply has a cap.
class DanmakuReply {
public:
    DanmakuReply() = delete;

    // At most this many comments are kept of an episode, spread evenly over its length.
    static constexpr int kMaxComments = 20000;
    // A reply holding more is read only this far.
    static constexpr int kMaxRead = 200000;
    static constexpr int kMaxDepth = 32;
    // A comment's text is kept only so far; the writer cuts it further.
    static constexpr int kMaxTextChars = 400;

    // {comments: [{cid, p: "time,mode,colour,user", m}]}: modes other than 1, 4 and 5 are left out.
    static DanmakuComments comments(const QByteArray& body);

    struct Episodes {
        bool mapped = false; // the service knows the subject ("bangumi" not null)
        std::optional<qint64> episodeId;
    };
    // GET /api/v2/bangumi/bgmtv/{id}: the episode numbered number (pure numbers only, "S1" is no 1).
    static Episodes subjectEpisodes(const QByteArray& body, int number);
    // GET /api/v2/search/episodes: the first episode of the anime whose title is most like title.
    static std::optional<qint64> searchedEpisode(const QByteArray& body, const QString& title);
};
