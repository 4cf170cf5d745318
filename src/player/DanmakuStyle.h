#pragma once

#include <QString>
#include <QStringList>

// How the comments are drawn: the frame they are laid out in and what the user chose in the settings.
struct DanmakuStyle {
    int width = 1920;
    int height = 1080;
    QString font = QStringLiteral("WenQuanYi Micro Hei");
    int fontSize = 42;     // at the frame's height
    double opacity = 0.85; // 0 (invisible) to 1
    double outline = 2;
    // The share of the height, from the top, that comments may take: 1, 0.5 or 0.25.
    double area = 1;
    double scrollSeconds = 8;
    double fixedSeconds = 4;
    // A comment holding any of these is dropped.
    QStringList blocked;
};
