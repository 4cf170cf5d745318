#include "common/PanelCard.h"

#include <QMouseEvent>

PanelCard::PanelCard(const QSize& size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(9);
    setFont(font);
}

void PanelCard::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}
