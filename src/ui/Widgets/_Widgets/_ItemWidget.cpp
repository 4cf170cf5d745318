#include "Widgets/_Widgets/_ItemWidget.h"

#include "Utils/TextUtil.h"
#include "WebUtil.h"

#include <QTextDocument>

void _ItemWidget::init(const SearchItem& params) {
    this->params = params;
    // A long title is cut at the label's edge; the tooltip shows it whole, up to a sane length.
    lblTitle->setText(TextUtil::elide(params.title, TextUtil::kLabelChars));
    // A tooltip takes text that looks like markup as rich text: such a title goes in converted, so
    // that it shows as sent.
    const QString tip = TextUtil::elide(params.title, TextUtil::kConsoleChars);
    lblTitle->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip);
    if (!params.latest.trimmed().isEmpty())
        lblLatest->setText(QStringLiteral("最新至：") +
                           TextUtil::elide(params.latest, TextUtil::kLabelChars));
    setLabelImg(lblCover, params.cover);
}
