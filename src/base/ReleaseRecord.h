#pragma once

#include <QString>
#include <QStringList>

// One release of the program, as the release history lists it.
struct ReleaseRecord {
    QString version; // in the form of R::string::VERSION
    QString time;    // "yyyy.MM.dd"
    int downloadNum = 0;
    QStringList detail; // change notes, one line each
};
