#pragma once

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
};
