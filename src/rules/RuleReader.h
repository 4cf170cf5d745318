#pragma once

#include "base/EpisodeTable.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class HtmlPage;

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
        // The rule's verification page stood in the search page's place (no hits are read then).
        bool challenged = false;
    };
    static constexpr int kMaxRoads = 50;

    static SearchPage searchPage(const Rule& rule, const QByteArray& body, const QByteArray& contentType);
    // Whether page is the rule's verification page: by captchaDetectValue when it has one, else by a
    // match of captchaImage or captchaButton. Never without antiCrawler.
    static bool challenged(const Rule& rule, const HtmlPage& page);
    // Every road with at least one episode, in page order.
    static QList<Road> roads(const Rule& rule, const QByteArray& body, const QByteArray& contentType);
};
