#pragma once

#include <QByteArray>
#include <QString>

// One source described as data: where to search and the XPath expressions that read its pages. The
// field names are those of the rule files that anime clients share; searchImg and encoding are ours.
struct Rule {
    QString api;
    QString type;
    QString name;
    QString version;
    QString baseURL;
    QString searchURL; // "@keyword" stands for the search word
    bool usePost = false;
    QString userAgent;
    QString referer;
    QString searchList;    // the result nodes of the search page
    QString searchName;    // within a result: its name
    QString searchResult;  // within a result: its link
    QString chapterRoads;  // the roads (play sources) of a series page
    QString chapterResult; // within a road: its episodes
    QString searchImg;     // within a result: its cover (optional)
    QString encoding;      // the pages' encoding when they declare none (optional)

    // What the levels above 1 add. Read, kept in the saved text, and said when something is missing.
    int apiLevel = 1;
    bool legacyParser = false; // level 3: an iframe's query may carry the video (we always look)
    bool adBlocker = false;    // level 5: cut the ads a site inserts into its streams
    bool antiCrawler = false;  // levels 6 and 7: a verification page may stand before the search
    QString searchMode;        // level 8: "api" reads a JSON API instead of pages
    QString chapterMode;
    QByteArray searchApiConfig; // level 8: the API configs as compact JSON, read by JsonApi
    QByteArray chapterApiConfig;
    bool deprecated = false; // kept by the repository for old clients; it loads all the same

    // The verification page (levels 6 and 7), looked for only with antiCrawler on.
    int captchaType = 0;  // 1: a code shown as an image; 2: a button; 3: a script of the rule's own
    QString captchaImage; // XPath expressions over the verification page
    QString captchaInput;
    QString captchaButton;
    int captchaDetectType = 0; // 1: XPath; 2: the page's text contains; 3: a regular expression
    QString captchaDetectValue;

    bool searchByApi() const { return searchMode.compare(QLatin1String("api"), Qt::CaseInsensitive) == 0; }
    bool chaptersByApi() const { return chapterMode.compare(QLatin1String("api"), Qt::CaseInsensitive) == 0; }
};
