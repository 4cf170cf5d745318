#pragma once

#include <QString>

// Which series a stored row belongs to, whatever source it was watched on: the anime database's
// subject when the series was matched to one, else its title as the subject match compares titles
// (decorations dropped, width and case folded, the season kept). The title key is always known; the
// subject joins every row of that title key once a match arrives, and moves them together when it is
// corrected.
struct SeriesIdentity {
    QString titleKey;
    int subjectId = 0; // 0: not matched

    static SeriesIdentity of(const QString& title, int subjectId = 0);
    // "进击的巨人 第二季" and "进击的巨人 Season 2" give one key; the first season another.
    static QString titleKeyOf(const QString& title);

    // The text two rows are compared by: the subject when known, else the title key; empty for a
    // series without a title, which is the same as no other.
    QString key() const;
    bool operator==(const SeriesIdentity& o) const { return !key().isEmpty() && key() == o.key(); }
    bool operator!=(const SeriesIdentity& o) const { return !(*this == o); }
};
