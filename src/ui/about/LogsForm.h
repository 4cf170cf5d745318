#pragma once

#include "base/ReleaseRecord.h"
#include "ui_logsForm.h"

#include <QWidget>

// The release history, newest first, one framed box per release in a scrollable column.
class LogsForm : public QWidget {
    Q_OBJECT
public:
    explicit LogsForm(QWidget* parent = nullptr);

    // A box's text: time, version, download count and the change notes, one a line.
    static QString recordText(const ReleaseRecord& record);

    Ui_logsForm logsForm;

private:
    void initLogs();
};
