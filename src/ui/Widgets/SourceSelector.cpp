#include "Widgets/SourceSelector.h"

#include "base/TextUtil.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

SourceSelector::SourceSelector(QWidget* parent) : QComboBox(parent) {
    QAbstractItemModel* entries = model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &SourceSelector::fitToEntries);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &SourceSelector::fitToEntries);
    connect(entries, &QAbstractItemModel::modelReset, this, &SourceSelector::fitToEntries);
    connect(entries, &QAbstractItemModel::dataChanged, this, &SourceSelector::fitToEntries);
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SourceSelector::showWholeNameWhenCut);
}

int SourceSelector::textRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

QString SourceSelector::shownText() const {
    // Cut before measuring: a rule's name is its author's text and may be long.
    return fontMetrics().elidedText(TextUtil::elide(currentText(), TextUtil::kLabelChars), Qt::ElideRight,
                                    textRoom());
}

void SourceSelector::fitToEntries() {
    // The layout's width is the least: the built-in entries were laid out for it.
    if (m_layoutWidth < 0)
        m_layoutWidth = minimumWidth();
    ensurePolished();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest,
                      fontMetrics().horizontalAdvance(TextUtil::elide(itemText(i), TextUtil::kLabelChars)));
    // What the box needs beside its text: the frame, the margins and the arrow.
    const int besides = width() - textRoom();
    setFixedWidth(qBound(m_layoutWidth, widest + besides + 2, qMax(m_layoutWidth, kMaxWidth)));
    showWholeNameWhenCut();
}

void SourceSelector::showWholeNameWhenCut() {
    // The layout's tooltip is set after the entries, and comes back when the name fits again.
    const bool cut = shownText() != currentText();
    if (cut && !m_showsWholeName)
        m_layoutTip = toolTip();
    if (cut)
        setToolTip(TextUtil::plainToolTip(currentText()));
    else if (m_showsWholeName)
        setToolTip(m_layoutTip);
    m_showsWholeName = cut;
}

void SourceSelector::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
