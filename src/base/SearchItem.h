#pragma once

#include <QString>

// One search hit. All seven fields are always present; the last four may be empty.
struct SearchItem {
    QString url;
    QString cover;
    QString title;
    QString latest;
    QString area;
    QString time;
    QString stars;
};
