#pragma once

#include "base/NetContext.h"
#include "rules/Rule.h"
#include "rules/RuleUpdater.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The "规则仓库" window: the repository's catalogue against the installed rules, one row per rule
// with the action that fits (安装, 更新, 删除), and "全部更新". A view of its RuleUpdater, which reads,
// downloads and installs; every refusal or failure is a line below the list.
class RuleRepositoryForm : public QWidget {
    Q_OBJECT
public:
    using Places = RuleUpdater::Places;
    // address: the repository's folder address as the user gave it.
    RuleRepositoryForm(const NetContext& net, const QString& address, const Places& places,
                       QWidget* parent = nullptr);
    ~RuleRepositoryForm() override;

    enum Column { Name, Version, Updated, Tag, State, Action, Columns };
    // The longest line below the list.
    static constexpr int kLineChars = 600;
    // Entries left out of a catalogue that are said one by one; the rest in one line.
    static constexpr int kSkippedShown = RuleUpdater::kSkippedShown;

    QString address() const { return m_updater->address(); }
    // Reads the catalogue afresh (the cached one when the repository cannot be read).
    void refresh() { m_updater->refresh(); }
    // True while the catalogue is read or a rule is downloaded.
    bool busy() const { return m_updater->busy(); }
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
    void fill();
    // Hides the rows whose name does not hold the filter's text.
    void applyFilter();
    void showLine(const QString& line);

    RuleUpdater* m_updater;
};
