#pragma once

#include "library/WatchedSeries.h"

#include <QVector>
#include <QWidget>
#include <memory>

class HandBack;
class HistoryStore;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The "观看历史" window: the watched series, newest first, each with the sources it was watched on,
// with a filter by title, delete one (on every source), clear all, and export to and import from a
// JSON file.
class HistoryForm : public QWidget {
    Q_OBJECT
public:
    explicit HistoryForm(std::shared_ptr<HistoryStore> store, QWidget* parent = nullptr);
    ~HistoryForm() override;

    // Asks the store again with the filter as it is now.
    void reload();
    // The two file steps behind the buttons, without their dialogs.
    void exportTo(const QString& path);
    void importFrom(const QString& path);

    // The series the list shows, in its order.
    const QVector<WatchedSeries>& shown() const { return m_shown; }

    QLineEdit* filter = nullptr;
    QListWidget* list = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnImport = nullptr;
    // What the last file step did.
    QLabel* lblStatus = nullptr;

signals:
    // Something stored was removed or added.
    void historyChanged();

private:
    void fill(const QVector<WatchedSeries>& series);
    void deleteSelected();
    void clearAll();
    void chooseExport();
    void chooseImport();
    void fileDone(bool ok, const QString& message, bool changed);

    std::shared_ptr<HistoryStore> m_store;
    std::shared_ptr<HandBack> m_back;
    QVector<WatchedSeries> m_shown;
    // Only the newest reload fills the list.
    quint64 m_generation = 0;
};
