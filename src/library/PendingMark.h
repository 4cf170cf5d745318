#pragma once

#include <QByteArray>
#include <QString>

// A mark for the user's Bangumi account that the database has not taken yet, kept until it is.
struct PendingMark {
    qint64 id = 0; // the store's row; 0 before it is stored
    int subjectId = 0;
    // The episode's id on the database; 0 for a subject's collection, or for an episode whose id was
    // not known yet (body then names its number as "ep").
    int episodeId = 0;
    QString kind;         // "episode" or "collection"
    QByteArray body;      // the JSON body to send
    qint64 createdAt = 0; // ms since the epoch

    static inline const QString kEpisode = QStringLiteral("episode");
    static inline const QString kCollection = QStringLiteral("collection");
};
