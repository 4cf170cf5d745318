#pragma once

#include <QString>

// What the background check found for one followed series.
struct FollowOutcome {
    enum Kind { Updated, Unchanged, Failed };
    int interfaceIndex = 0;
    QString rule;
    QString url;
    Kind kind = Unchanged;
    int count = 0;  // episodes now (Updated, Unchanged)
    QString latest; // the newest episode's name (Updated, Unchanged)
    QString reason; // why it failed (Failed)
};
