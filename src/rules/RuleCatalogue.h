#pragma once

#include "rules/CatalogueEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Reads a rule repository's catalogue. The catalogue comes from outside: a text of another shape is
// refused whole, an entry with a missing or odd field is left out with a line saying why.
class RuleCatalogue {
public:
    static constexpr int kMaxBytes = 1024 * 1024;
    static constexpr int kMaxEntries = 2000;

    // True with *entries set when text is a catalogue; *skipped gets one line per entry left out.
    // False with *reason when the text cannot be used at all.
    static bool parse(const QByteArray& text, QList<CatalogueEntry>* entries, QStringList* skipped,
                      QString* reason);
    // A name that may become part of an address: no "/", "\", ".." or control character.
    static bool safeName(const QString& name);
};
