#pragma once

#include "base/NetContext.h"
#include "jobs/CancelToken.h"
#include "rules/RepositoryRow.h"
#include "rules/Rule.h"
#include "rules/RuleRepository.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

class HandBack;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The "规则仓库" window: the repository's catalogue against the installed rules, one row per rule
// with the action that fits (安装, 更新, 删除), and "全部更新". Reading and downloading run on workers;
// what they bring is checked and written here, and every refusal or failure is a line below the list.
class RuleRepositoryForm : public QWidget {
    Q_OBJECT
public:
    // The places the window works with, so that a test can give its own.
    struct Places {
        QString rulesFolder;
        QString recordPath;
        QString cacheFolder;
        static Places standard();
    };
    // address: the repository's folder address as the user gave it.
    RuleRepositoryForm(const NetContext& net, const QString& address, const Places& places,
                       QWidget* parent = nullptr);
    ~RuleRepositoryForm() override;

    enum Column { Name, Version, Updated, Tag, State, Action, Columns };
    // The longest line below the list.
    static constexpr int kLineChars = 600;
    // Entries left out of a catalogue that are said one by one; the rest in one line.
    static constexpr int kSkippedShown = 20;

    QString address() const { return m_address; }
    // Reads the catalogue afresh (the cached one when the repository cannot be read).
    void refresh();
    // True while the catalogue is read or a rule is downloaded.
    bool busy() const { return m_reading || m_running > 0 || !m_queue.isEmpty(); }
    QStringList lines() const;
    // The table row showing name (not filtered out), or -1.
    int rowOf(const QString& name) const;
    QPushButton* actionButton(const QString& name) const;
    QString stateOf(const QString& name) const;

    QLineEdit* txtFilter = nullptr;
    QComboBox* comboSort = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnUpdateAll = nullptr;
    QLabel* lblSource = nullptr;
    QTableWidget* table = nullptr;
    QPlainTextEdit* txtLines = nullptr;

signals:
    // A rule was written into the rules folder (new, or a newer version of one there).
    void ruleInstalled(const Rule& rule);
    void ruleRemoved(const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;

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

    void showRead(const Read& read);
    // The rows against the rules folder as it is now, then the table.
    void relist();
    void fill();
    // Hides the rows whose name does not hold the filter's text.
    void applyFilter();
    void act(const QString& name);
    void install(const RepositoryRow& row);
    void remove(const RepositoryRow& row);
    void updateAll();
    void enqueue(const Pending& pending);
    void pump();
    void downloaded(const RuleRepository::Download& download, const Pending& pending);
    // What a downloaded update changes in where the installed rule goes; empty for a new rule.
    QStringList reachChanges(const RuleRepository::Download& download) const;
    RuleRepository::Outcome installDownload(const RuleRepository::Download& download, const Pending& pending);
    void count(RuleRepository::Outcome outcome);
    // Once every download of "全部更新" is in: the one question about the held updates, the last line.
    void finishBatch();
    void showLine(const QString& line);

    NetContext m_net;
    QString m_address;
    QString m_folder;
    Places m_places;
    std::shared_ptr<HandBack> m_back;
    CancelToken m_token;
    QList<CatalogueEntry> m_entries;
    QList<RepositoryRow> m_rows;
    bool m_reading = false;
    QList<Pending> m_queue;
    QSet<QString> m_inFlight; // catalogue names being downloaded or waiting
    int m_running = 0;
    // Updates of "全部更新" that change where a rule goes, waiting for the one question.
    struct Held {
        RuleRepository::Download download;
        Pending pending;
        QStringList changes;
    };
    QList<Held> m_held;
    struct Batch {
        int left = 0;
        int updated = 0;
        int refused = 0;
        int failed = 0;
    } m_batch;
};
