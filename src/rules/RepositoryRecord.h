#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// What the program remembers of the rule repository between runs: which rule files it installed
// (by a hash of their text, so a file the user replaced or edited is theirs again) and which
// catalogue versions asked for a newer program.
class RepositoryRecord {
public:
    explicit RepositoryRecord(const QString& path);
    // The data folder's record.
    static QString defaultPath();

    // A missing or unreadable record is an empty one.
    void load();
    bool save(QString* error = nullptr) const;

    // Whether text is exactly what the repository gave for the rule called name.
    bool fromRepository(const QString& name, const QByteArray& text) const;
    void markInstalled(const QString& name, const QByteArray& text);
    void forget(const QString& name);
    QStringList installedNames() const { return m_installed.keys(); }

    // The catalogue version of name whose rule needs a newer program, or the empty text.
    QString tooNew(const QString& name) const { return m_tooNew.value(name); }
    void markTooNew(const QString& name, const QString& version);

private:
    static QString hashOf(const QByteArray& text);

    QString m_path;
    QHash<QString, QString> m_installed; // name -> hash of its text
    QHash<QString, QString> m_tooNew;    // name -> catalogue version
};
