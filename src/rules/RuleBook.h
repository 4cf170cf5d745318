#pragma once

#include "base/EpisodeTable.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The user's rule files: every *.json of one folder, checked when loaded, one rule per name (the
// newest version wins). Saving writes a checked rule under a file name made from its name.
class RuleBook {
public:
    // What a rule to be saved meets in the book.
    enum class Standing { New, ReplacesOlder, SameVersion, OlderThanKept };
    enum class SaveResult { Saved, NeedsConfirmation, NotNewer, Invalid, WriteFailed };

    // reservedNames: the names save() refuses (the selector's own entries, which the sources know).
    RuleBook(const QString& folder, const QStringList& reservedNames);
    // The data folder's "rules" (in the portable layout, "user data/rules").
    static QString defaultFolder();
    QString folder() const { return m_folder; }

    // Reads the folder afresh. Each file that cannot be used costs one line on console2.
    void load(const LogSink& console2);
    // In the order of their file names; saved ones last.
    const QList<Rule>& rules() const { return m_rules; }
    std::optional<Rule> find(const QString& name) const;
    // The file the rule of that name was read from (or saved to), empty when none is kept.
    QString fileOf(const QString& name) const;
    // Deletes the file of the rule of that name, and what a verification left for it; false with
    // *error when it stays.
    bool remove(const QString& name, QString* error = nullptr);

    Standing standing(const Rule& rule) const;
    // Checks text again and writes it (a temporary file, then a rename); a rule named like one of
    // the selector's own entries is refused. A rule of a name already
    // kept is written only when newer, and only with replaceOlder (the user was asked); the older
    // file goes. *error says why when not saved.
    SaveResult save(const Rule& rule, const QByteArray& text, bool replaceOlder, QString* error = nullptr);

    // A file name made only from the rule's name: letters and digits kept, the rest "_", and a short
    // hash of the whole name so that two names never share a file.
    static QString fileNameFor(const QString& name);

private:
    QString m_folder;
    QStringList m_reservedNames;
    QList<Rule> m_rules;
    QList<QString> m_files; // the file each rule came from, by index
};
