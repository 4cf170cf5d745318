#pragma once

#include "ui_updateForm.h"

#include <QWidget>

// The notice that a version other than ours is out: one button to the download page, one to the
// tutorial. A top-level window of its own; it stays until the user closes it.
class UpdateForm : public QWidget {
    Q_OBJECT
public:
    explicit UpdateForm(QWidget* parent = nullptr);

    Ui_updateForm updateForm;
};
