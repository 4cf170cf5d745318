#pragma once

#include "net/NetContext.h"

#include <QWidget>
#include <memory>

class AboutForm;
class Configuration;
class LogsForm;
class UpdateForm;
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

    // Shows the notice that another version is out.
    void _updateVersion();
    void showUpdateLogs();
    void showAbout();

    Configuration* config = nullptr;
    _MainForm* mainForm = nullptr;
    // The newest window of each kind; opening another destroys the one kept before.
    std::unique_ptr<UpdateForm> updateForm;
    std::unique_ptr<LogsForm> logsForm;
    std::unique_ptr<AboutForm> aboutForm;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initAppearance();
    void initFunc();
};
