#include "search/ItemWidget.h"

#include "base/Signals.h"

#include <QLabel>
#include <QMouseEvent>

namespace {
// The look of the newest-episode strip: a source's name is read over any cover.
const QString kSourceStyle = QStringLiteral("border: 0px; color: rgb(255, 255, 255); font: 9pt \"微软雅黑\"; "
                                            "padding: 2px 6px; background-color: rgba(0, 0, 0, 160)");
// Room the label's padding takes beside the text.
constexpr int kSourcePadding = 12;
} // namespace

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

void ItemWidget::setSource(const QString& name) {
    if (!lblSource) {
        lblSource = new QLabel(this);
        lblSource->setObjectName(QStringLiteral("lblSource"));
        lblSource->setStyleSheet(kSourceStyle);
        lblSource->setTextFormat(Qt::PlainText);
    }
    // A rule's name is its author's text: shown as written, cut to stay inside the cover.
    lblSource->ensurePolished();
    lblSource->setText(lblSource->fontMetrics().elidedText(name, Qt::ElideRight, width() - kSourcePadding));
    lblSource->adjustSize();
    lblSource->move(0, 0);
    lblSource->raise();
    lblSource->show();
}
