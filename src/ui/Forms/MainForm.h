#pragma once

#include "net/NetContext.h"

#include <QPointer>
#include <QWidget>

class BatchDownloadForm;
class Configuration;
class _MainForm;

// The main window. Its construction order is the frame the other pieces hook into.
class MainForm : public QWidget {
    Q_OBJECT
public:
    // net: the addresses and request limits every request of the window uses.
    explicit MainForm(const NetContext& net, QWidget* parent = nullptr);
    ~MainForm() override;

    // Shows what the settings changed (the welcome greeting).
    void syncInterface();

    Configuration* config = nullptr;
    _MainForm* mainForm = nullptr;
    // The newest batch window; older ones go when it opens (see BatchDownloadForm::retire).
    QPointer<BatchDownloadForm> batchDownloadForm;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initAppearance();
    void initFunc();
    void _batchDownload();
};
