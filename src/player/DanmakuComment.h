#pragma once

#include <QString>
#include <QVector>

// One viewer's comment as the comment service gives it: when it appears, how it moves, its colour.
struct DanmakuComment {
    enum class Mode { Scroll, Bottom, Top };

    double time = 0; // seconds into the episode
    Mode mode = Mode::Scroll;
    quint32 colour = 0xFFFFFF; // R·65536 + G·256 + B
    QString text;
};

using DanmakuComments = QVector<DanmakuComment>;
