#pragma once

#include <QString>
#include <QStringList>

// One series as the anime database knows it: what the calendar and a subject search give.
struct AnimeSubject {
    int id = 0;
    QString name;     // the original name
    QString nameCn;   // the Chinese name; often empty
    QString date;     // first air date, "YYYY-MM-DD" when known
    int weekday = 0;  // 1 (Monday) to 7, from the calendar; 0 unknown
    double score = 0; // 0: no score
    int rank = 0;     // 0: unranked
    int episodes = 0; // 0: unknown
    QStringList tags;
    QString summary;
    QString image; // a cover address (http or https), or empty

    // The Chinese name, else the original.
    QString displayName() const { return nameCn.trimmed().isEmpty() ? name : nameCn; }
    // The year of date, 0 when it names none.
    int year() const {
        bool ok = false;
        const int y = date.left(4).toInt(&ok);
        return ok && y >= 1900 && y <= 2200 ? y : 0;
    }
};
