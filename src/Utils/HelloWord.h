#pragma once

#include <QString>

// What the welcome page says at one time of day.
struct HelloWord {
    QString period;   // shown beside the clock
    QString greeting; // followed by the user's name
    QString phrase;   // the line below the greeting

    bool operator==(const HelloWord& other) const {
        return period == other.period && greeting == other.greeting && phrase == other.phrase;
    }
};
