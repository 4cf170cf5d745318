#pragma once

#include "net/NetContext.h"

#include <QWidget>
#include <memory>

class Configuration;
class _MainForm;
class SettingForm;

// The main window. Its construction order is the frame the other pieces hook into.
class MainForm : public QWidget {
    Q_OBJECT
public:
    // net: the addresses and request limits every request of the window uses.
    explicit MainForm(const NetContext& net, QWidget* parent = nullptr);
    ~MainForm() override;

    // Shows what the settings changed (the welcome greeting).
    void syncInterface();

    // Opens a freshly loaded settings window; an older one goes, with its unfinished edits.
    void showSetting();

    Configuration* config = nullptr;
    _MainForm* mainForm = nullptr;
    std::unique_ptr<SettingForm> settingForm;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initAppearance();
    void initFunc();
    void firstRun();
};
