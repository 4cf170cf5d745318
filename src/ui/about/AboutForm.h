#pragma once

#include "ui_aboutForm.h"

#include <QWidget>

class QMovie;

// Logo, name and version, a link to the project, a short notice and two animations.
class AboutForm : public QWidget {
    Q_OBJECT
public:
    explicit AboutForm(QWidget* parent = nullptr);

    Ui_AboutForm aboutForm;
    // Owned by the window; a missing file leaves its label empty.
    QMovie* movie1 = nullptr;
    QMovie* movie2 = nullptr;

private:
    QMovie* play(const QString& path, QLabel* label);
};
