#pragma once

#include "ui_initDialog.h"

#include <QDialog>
#include <functional>
#include <memory>

class Configuration;

// The first-run dialog: asks for the user's name and two program paths, saves them and starts the
// program anew from the saved settings.
class InitDialog : public QDialog {
    Q_OBJECT
public:
    explicit InitDialog(QWidget* parent = nullptr);
    ~InitDialog() override;

    Configuration* config = nullptr;
    std::unique_ptr<Ui_initDialog> initForm;
    // Replaces the process; it returns only by throwing, when the new run cannot be started.
    std::function<void()> restart;

signals:
    // The answers could not be saved: one line for the console, the reason in it.
    void saveFailed(const QString& line);

private:
    void _choosePlayer();
    void _chooseIDM();
    void _finished();
};
