#pragma once

#include "sources/CrawlUtil.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Reads a rule's search and series pages with the rule's XPath expressions, in the calling process.
// The program reads pages through ExtractProcess, which bounds how long an expression may take.
class RuleReader {
public:
    struct Hit {
        QString title;
        QString url;
        QString cover;
    };
    // The search page read: the hits, and every result node left out with the reason.
    struct SearchPage {
        QList<Hit> hits;
        QStringList skipped;
        bool capped = false;
    };
    static constexpr int kMaxRoads = 50;

    static SearchPage searchPage(const Rule& rule, const QByteArray& body, const QByteArray& contentType);
    // Every road with at least one episode, in page order.
    static QList<CrawlUtil::Road> roads(const Rule& rule, const QByteArray& body,
                                        const QByteArray& contentType);
};
