#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"
#include "rules/CatalogueEntry.h"
#include "rules/RepositoryRow.h"
#include "rules/Rule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class CatalogueCache;
class RepositoryRecord;
class RuleBook;

// A rule repository: a folder address holding the catalogue index.json and each rule as
// <name>.json. Fetching runs on a worker and never touches the installed rules; installing and
// removing run where the rules folder is read (the GUI thread), one small file at a time.
class RuleRepository {
public:
    // Downloads of rules at once.
    static constexpr int kMaxDownloads = 4;
    // The check at start asks the repository at most this often.
    static constexpr qint64 kCheckIntervalSecs = 24 * 3600;

    // address as a folder (http(s) with a host, no query, ending in "/"); empty when it is none.
    static QString folderAddress(const QString& address);
    // The rule's address in folder: its name percent-encoded plus ".json"; empty for a name that may
    // not become part of an address.
    static QString ruleAddress(const QString& folder, const QString& name);
    // The page profile's limits with the body cap of a catalogue or a rule (1 MB), and the address
    // policy of the repository at folder.
    static HttpOptions options(const HttpOptions& page, const QString& folder);

    struct Catalogue {
        QList<CatalogueEntry> entries;
        QStringList skipped; // one line per entry left out
        QDateTime readAt;
        bool cached = false;
    };
    // Reads the catalogue from the repository and, once it reads, keeps it in cache (if given).
    // Throws Failure with the line to show.
    static Catalogue fetchCatalogue(const QString& folder, const HttpOptions& page, const CancelToken& token,
                                    const CatalogueCache* cache);
    // The catalogue as last read, when there is one that still reads.
    static std::optional<Catalogue> cachedCatalogue(const CatalogueCache& cache);

    struct Download {
        enum class Result { Ok, Refused, Failed };
        CatalogueEntry entry;
        Result result = Result::Failed;
        Rule rule;
        QByteArray text;
        QString problem;     // why it is not Ok, as a line
        bool tooNew = false; // refused for an api level above ours
    };
    // Downloads the rule of entry and checks it as an import is checked; its name and version must
    // be the entry's. Never throws.
    static Download fetchRule(const QString& folder, const CatalogueEntry& entry, const HttpOptions& page,
                              const CancelToken& token);

    // What an update changes in where the rule goes and what it sends there, one line each
    // ("新地址：…"); empty when only its expressions changed. The user is asked before such an update.
    static QStringList reachChanges(const Rule& installed, const Rule& update);

    enum class Outcome { Installed, Refused, Failed };
    // Writes a downloaded rule into book, never lowering a version and replacing a rule of the
    // user's own only with replaceOwn; a refusal for the api level is remembered in record. *line
    // says what happened.
    static Outcome install(const Download& download, RuleBook& book, RepositoryRecord& record,
                           bool replaceOwn, QString* line);
    static bool remove(const QString& name, RuleBook& book, RepositoryRecord& record, QString* line);

    // The window's rows: each catalogue entry against the installed rules, then the rules installed
    // from the repository that left its catalogue.
    static QList<RepositoryRow> listing(const QList<CatalogueEntry>& entries, const RuleBook& book,
                                        const RepositoryRecord& record);
    static int updatable(const QList<RepositoryRow>& rows);

    // The check at start, on a worker: the cached catalogue when the repository was asked within a
    // day, else one request. The number of installed rules that can be updated; none when there is
    // no catalogue to go on (the cause is logged).
    static std::optional<int> dailyCheck(const QString& folder, const HttpOptions& page,
                                         const CancelToken& token, const CatalogueCache& cache,
                                         const QString& rulesFolder, const QString& recordPath);
};
