#pragma once

#include <QDateTime>
#include <QString>

// What the welcome page says at one time of day.
struct HelloWord {
    QString period;   // shown beside the clock
    QString greeting; // followed by the user's name
    QString phrase;   // the line below the greeting

    // The greeting for the hour of when, taken in local time.
    static HelloWord getHelloWord(const QDateTime& when);

    bool operator==(const HelloWord& other) const {
        return period == other.period && greeting == other.greeting && phrase == other.phrase;
    }
};
