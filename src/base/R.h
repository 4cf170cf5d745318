#pragma once

#include "base/ReleaseRecord.h"

#include <QList>
#include <QString>

// The program's fixed texts.
class R {
public:
    class string {
    public:
        string() = delete;

        static const QString NONE;
        static const QString APP_NAME;
        static const QString VERSION;
        static const QString WELCOME;
        // Newest first; the first record's version is the program's own.
        static const QList<ReleaseRecord> UPDATE_LOG;

        // Web pages opened in the browser. Functions rather than constants: they come from the
        // endpoints, which are read relative to the working folder on first use.
        static QString OPEN_SOURCE();
        static QString TUTORIAL();
        static QString DOWNLOAD_LINK();
    };
};
