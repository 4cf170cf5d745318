#include "Widgets/_Widgets/_ItemWidget.h"

#include "Utils/TextUtil.h"
#include "WebUtil.h"

#include <QTextDocument>

void _ItemWidget::init(const SearchItem& params) {
    this->params = params;
    // A long title is cut at the label's edge; the tooltip shows it whole, up to a sane length.
    lblTitle->setText(TextUtil::elide(params.title, TextUtil::kLabelChars));
    // A tooltip takes any text that looks like markup as rich text: converted, the title shows as sent.
    lblTitle->setToolTip(Qt::convertFromPlainText(TextUtil::elide(params.title, TextUtil::kConsoleChars)));
    if (!params.latest.trimmed().isEmpty())
        lblLatest->setText(QStringLiteral("最新至：") +
                           TextUtil::elide(params.latest, TextUtil::kLabelChars));
    setLabelImg(lblCover, params.cover);
}
