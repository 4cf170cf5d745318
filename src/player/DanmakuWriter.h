#pragma once

#include "player/DanmakuComment.h"
#include "player/DanmakuStyle.h"

#include <QByteArray>
#include <QString>

// Our own writer of the comments as an ASS subtitle track the player draws itself: scrolling comments
// cross the whole width in lanes, top and bottom ones stand centred; a comment that finds no free lane
// within the allowed area is dropped, never drawn over another. A comment's text stays text.
class DanmakuWriter {
public:
    DanmakuWriter() = delete;

    static constexpr int kMaxChars = 100;

    struct Written {
        QByteArray ass;
        int drawn = 0;
        int dropped = 0; // no free lane
        int blocked = 0; // a blocked word, or nothing left to show
    };
    static Written write(const DanmakuComments& comments, const DanmakuStyle& style);

    // The text as it is drawn: line breaks as spaces, control characters gone, cut at kMaxChars, and
    // braces and backslashes as their full-width forms, so that no text can open an override block or
    // an escape. Empty when nothing visible is left.
    static QString drawnText(const QString& text);
    // A drawn text's width: each full-width character the font size, every other half of it.
    static int widthOf(const QString& drawn, int fontSize);
    // The height of one lane at a font size.
    static int laneHeight(const DanmakuStyle& style);
};
