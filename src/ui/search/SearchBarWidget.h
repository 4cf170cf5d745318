#pragma once

#include <QLineEdit>

// The search field of the top bar.
class SearchBarWidget : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchBarWidget(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
