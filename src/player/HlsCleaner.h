#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Cuts the groups a site splices into an HLS episode (its ads) out of the media playlist. Pure text
// work: the caller fetches and writes. Groups are the runs of segments between discontinuity tags;
// the longest is the episode, and a group is dropped when it is shorter than 30 % of the longest,
// first or last and under 30 s, or under 10 s. Every segment and key address is made absolute and
// must be http(s): nothing else is ever written.
class HlsCleaner {
public:
    enum class Kind {
        Cleaned,   // playlist holds the episode without the dropped groups
        Unchanged, // nothing to cut (no discontinuity, or a live playlist): play the address as it is
        Master,    // a master playlist: variant is its first variant, to be fetched and cleaned
        Failed     // problem says why; the caller plays the address as it is
    };
    struct Result {
        Kind kind = Kind::Failed;
        QByteArray playlist;
        QString variant;
        int groupsCut = 0;
        double secondsCut = 0;
        QString problem;
    };

    // text: the playlist as fetched from base.
    static Result clean(const QByteArray& text, const QUrl& base);

    // A real episode has hundreds of segments and a handful of splices; beyond these the playlist is
    // not one we can judge, and judging it would cost the worker its time.
    static constexpr int kMaxSegments = 20000;
    static constexpr int kMaxGroups = 200;
    static constexpr int kMaxLineBytes = 8192;
    static constexpr int kMaxHeaderLines = 16;
};
