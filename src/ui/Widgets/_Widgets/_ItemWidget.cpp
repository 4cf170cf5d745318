#include "Widgets/_Widgets/_ItemWidget.h"

#include "WebUtil.h"

void _ItemWidget::init(const SearchItem& params) {
    this->params = params;
    // A long title is cut at the label's edge; the tooltip shows it whole.
    lblTitle->setText(params.title);
    lblTitle->setToolTip(params.title);
    if (!params.latest.trimmed().isEmpty())
        lblLatest->setText(QStringLiteral("最新至：") + params.latest);
    setLabelImg(lblCover, params.cover);
}
