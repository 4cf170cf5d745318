#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"
#include "rules/RepositoryRow.h"
#include "rules/Rule.h"
#include "rules/RuleRepository.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class HandBack;
class RuleBook;

// The repository's work behind its window: reads the catalogue (the cached one when the repository
// cannot be read), lists it against the installed rules, and downloads rules, at most
// RuleRepository::kMaxDownloads at once, each checked and written where the rules folder is read.
// "全部更新" is counted as a batch; its updates that change where a rule goes wait for one question
// at its end. Questions go to the ask callback; what happens is said through the signals.
// GUI thread only.
class RuleUpdater : public QObject {
    Q_OBJECT
public:
    // The places it works with, so that a test can give its own.
    struct Places {
        QString rulesFolder;
        QString recordPath;
        QString cacheFolder;
        static Places standard();
    };
    // Asks the user; true for yes. details: more text behind the question, may be empty.
    using Ask = std::function<bool(const QString& text, const QString& details)>;

    // Entries left out of a catalogue that are said one by one; the rest in one line.
    static constexpr int kSkippedShown = 20;

    // address: the repository's folder address as the user gave it; reservedNames: the names the
    // rule book refuses.
    RuleUpdater(const HttpOptions& page, const QString& address, const Places& places,
                const QStringList& reservedNames, Ask ask, QObject* parent = nullptr);
    ~RuleUpdater() override;

    QString address() const { return m_address; }
    // Reads the catalogue afresh.
    void refresh();
    // True while the catalogue is read or a rule is downloaded.
    bool busy() const { return m_reading || m_running > 0 || !m_queue.isEmpty(); }
    const QList<RepositoryRow>& rows() const { return m_rows; }
    // Whether the rule of that catalogue name is being downloaded or waits.
    bool inFlight(const QString& name) const { return m_inFlight.contains(name); }
    // The action of the rule's row: install, update or remove.
    void act(const QString& name);
    void updateAll();
    // Drops what runs: a rule half fetched is never written, the next start begins afresh.
    void stop();

signals:
    // What the window says about the catalogue it shows.
    void sourceChanged(const QString& text);
    // One line of what happened, refused or failed.
    void line(const QString& text);
    // The rows, or which of them are in flight, changed.
    void rowsChanged();
    // A rule was written into the rules folder (new, or a newer version of one there).
    void ruleInstalled(const Rule& rule);
    void ruleRemoved(const QString& name);

private:
    struct Read {
        std::optional<RuleRepository::Catalogue> catalogue;
        QString failure;
    };
    struct Pending {
        CatalogueEntry entry;
        bool replaceOwn = false;
        bool batch = false;
    };
    // Updates of "全部更新" that change where a rule goes, waiting for the one question.
    struct Held {
        RuleRepository::Download download;
        Pending pending;
        QStringList changes;
    };

    // The rules folder, read unless the caller reads it itself (install and remove do, right before they
    // act).
    RuleBook book(bool read = true) const;
    void showRead(const Read& read);
    // The rows against the rules folder as it is now.
    void relist();
    void install(const RepositoryRow& row);
    void remove(const RepositoryRow& row);
    void enqueue(const Pending& pending);
    void pump();
    void downloaded(const RuleRepository::Download& download, const Pending& pending);
    // What a downloaded update changes in where the installed rule goes; empty for a new rule.
    QStringList reachChanges(const RuleRepository::Download& download) const;
    RuleRepository::Outcome installDownload(const RuleRepository::Download& download, const Pending& pending);
    void count(RuleRepository::Outcome outcome);
    // Once every download of "全部更新" is in: the one question about the held updates, the last line.
    void finishBatch();

    HttpOptions m_page;
    QString m_address;
    QString m_folder;
    Places m_places;
    QStringList m_reservedNames;
    Ask m_ask;
    std::shared_ptr<HandBack> m_back;
    CancelToken m_token;
    QList<CatalogueEntry> m_entries;
    QList<RepositoryRow> m_rows;
    bool m_reading = false;
    QList<Pending> m_queue;
    QSet<QString> m_inFlight; // catalogue names being downloaded or waiting
    int m_running = 0;
    QList<Held> m_held;
    struct Batch {
        int left = 0;
        int updated = 0;
        int refused = 0;
        int failed = 0;
    } m_batch;
};
