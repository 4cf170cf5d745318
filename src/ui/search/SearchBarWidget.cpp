#include "search/SearchBarWidget.h"

#include <QKeyEvent>
#include <QTimer>

SearchBarWidget::SearchBarWidget(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("txtSearchword"));
    setText(QStringLiteral("辉夜大小姐"));
    setMinimumHeight(38);
    setStyleSheet(
        QStringLiteral("QLineEdit{background-color: #393942; color: #bababa; border-top-left-radius: 19px; "
                       "border-bottom-left-radius: 19px; border-top-right-radius: 0; font: 13pt "
                       "\"微软雅黑\"; padding-left: 15px}"
                       "QLineEdit:hover{background-color: #373036; border: 1px solid #393942}"));
}

void SearchBarWidget::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A mouse press after focus-in would clear a selection made now; select on the next pass.
    QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

void SearchBarWidget::keyPressEvent(QKeyEvent* event) {
    QLineEdit::keyPressEvent(event);
    // Enter and Return go on to the window, which starts the search.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        event->ignore();
}
