#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// The catalogue of one repository address as last read, kept in the cache folder so that the daily
// check asks once a day and the repository window still shows something offline. A file per address.
class CatalogueCache {
public:
    CatalogueCache(const QString& folder, const QString& address);
    // The cache folder's "rule-repository".
    static QString defaultFolder();

    struct Copy {
        QByteArray text;
        QDateTime readAt;
    };
    // The text last stored and when it was read; none when there is none (or it cannot be read).
    std::optional<Copy> read() const;
    // Best effort: without a cache the program only asks more often.
    void store(const QByteArray& text) const;

    // When the daily check last asked the repository, whatever the answer was.
    QDateTime lastAsked() const;
    void markAsked() const;

    QString filePath() const { return m_file; }

private:
    QString m_file;
    QString m_stamp;
};
