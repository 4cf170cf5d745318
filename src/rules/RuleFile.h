#pragma once

#include "rules/Rule.h"

#include <QByteArray>
#include <QString>

// Reads and checks one rule text. Nothing in a rule is trusted: a text that is too large, too deeply
// nested, of another shape, asks for a mode we lack or names a non-http(s) address is refused with a
// reason the user can read.
class RuleFile {
public:
    static constexpr int kMaxBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxXPathLength = 2000;
    static constexpr int kMaxXPathDepth = 32; // brackets within brackets
    // The newest api this program reads.
    static constexpr int kSupportedApi = 8;

    // True and *rule set when text is a usable rule; otherwise false and *reason says why.
    static bool parse(const QByteArray& text, Rule* rule, QString* reason);
    // A rule as it is shared: the JSON itself, or its base64 form, perhaps after a short prefix
    // ending in a colon. *json receives the JSON text that was read (what RuleBook saves).
    static bool fromShareText(const QString& text, Rule* rule, QString* reason, QByteArray* json = nullptr);
    // The name as the selector and the rule tester show it: a deprecated rule says so.
    static QString displayName(const Rule& rule);
    // The features of levels above 1 that the rule uses, one line each, and what this program lacks
    // of them ("缺少：…" lines), for the rule tester.
    static QStringList features(const Rule& rule);
    // Empty when the program can search with the rule, else the one line that says what is missing.
    static QString missingForSearch(const Rule& rule);
    static QString missingForChapters(const Rule& rule);
    // Dotted versions compared numerically part by part ("1.10" > "1.9"; "1" == "1.0"), then, for
    // versions that are not only dotted numbers, as plain text: <0, 0, >0.
    static int compareVersions(const QString& a, const QString& b);
};
