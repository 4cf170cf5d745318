#pragma once

#include "net/NetContext.h"

#include <QWidget>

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

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initAppearance();
    void initFunc();
};
