#include "search/_ItemWidget.h"

#include "base/TextUtil.h"
#include "common/WebUtil.h"

void _ItemWidget::init(const SearchItem& params) {
    this->params = params;
    // A long title is cut at the label's edge; the tooltip shows it whole, up to a sane length.
    lblTitle->setText(TextUtil::elide(params.title, TextUtil::kLabelChars));
    lblTitle->setToolTip(TextUtil::plainToolTip(params.title));
    if (!params.latest.trimmed().isEmpty())
        lblLatest->setText(QStringLiteral("最新至：") +
                           TextUtil::elide(params.latest, TextUtil::kLabelChars));
    setLabelImg(lblCover, params.cover);
}
