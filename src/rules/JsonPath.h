#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <nlohmann/json.hpp>

// The JSONPath that rules write for JSON sources, restricted to what they need: "$" followed by
// ".key", "['key']", "[n]" and "[*]". Evaluation only walks down, so its work is bounded by the
// document's size, and it stops collecting past a cap.
class JsonPath {
public:
    // Compiles text; an invalid path leaves isValid() false and error() saying where.
    explicit JsonPath(const QString& text);

    bool isValid() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& text() const { return m_text; }

    struct Matches {
        QVector<const nlohmann::ordered_json*> values;
        bool capped = false; // more matched than the cap; the rest were not collected
    };
    // The values matched below start, in document order, at most cap of them.
    Matches evaluate(const nlohmann::ordered_json& start, int cap) const;
    // The first match, or null.
    const nlohmann::ordered_json* first(const nlohmann::ordered_json& start) const;

    // Nesting depth of a JSON text, strings skipped, counted up to one past limit: read before
    // parsing, so that a deep text costs nothing.
    static int nestingOf(const QByteArray& text, int limit);
    // A scalar as text: a string as it is, a number in its JSON spelling; anything else is empty.
    static QString textOf(const nlohmann::ordered_json* value);

private:
    struct Step {
        enum Kind { Key, Index, All } kind = Key;
        std::string key;
        size_t index = 0;
    };
    QString m_text;
    QString m_error;
    QVector<Step> m_steps;
};
