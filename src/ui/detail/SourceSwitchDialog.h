#pragma once

#include "player/SourceMatch.h"

#include <QDialog>
#include <QVector>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

// "换源": the sources that carry a series, one row each (name, episode count, latest episode), the
// current one marked and not to be chosen.
class SourceSwitchDialog : public QDialog {
    Q_OBJECT
public:
    explicit SourceSwitchDialog(const QString& title, QWidget* parent = nullptr);

    // Replaces "正在查找" with the sources; current names the page's own.
    void showSources(const QVector<SourceMatch>& sources, const QString& current);
    // The row's text of each source, in order.
    QStringList rows() const;
    // Chooses row (as a double click would).
    void chooseRow(int row);

    QListWidget* list = nullptr;
    QLabel* status = nullptr;
    QPushButton* btnOpen = nullptr;
    // "自动换源": the setting, changed here.
    QCheckBox* checkAutomatic = nullptr;

signals:
    void chosen(const SourceMatch& match);

private:
    void openSelected();

    QVector<SourceMatch> m_sources;
};
