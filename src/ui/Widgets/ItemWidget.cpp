#include "Widgets/ItemWidget.h"

#include "Signals.h"

#include <QMouseEvent>

ItemWidget::ItemWidget(const SearchItem& params, QWidget* parent) : QWidget(parent) {
    item.setupUi(this);
    item.init(params);
    itemWidgetMouseRelease = new ItemWidgetMouseRelease(this);
    setCursor(Qt::PointingHandCursor);
}

void ItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    emit itemWidgetMouseRelease->signal();
}
