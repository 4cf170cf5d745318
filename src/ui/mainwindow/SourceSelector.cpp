#include "mainwindow/SourceSelector.h"

#include "base/TextUtil.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetricsF>
#include <QtMath>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>

SourceSelector::SourceSelector(QWidget* parent) : QComboBox(parent) {
    QAbstractItemModel* entries = model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &SourceSelector::fit);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &SourceSelector::fit);
    connect(entries, &QAbstractItemModel::modelReset, this, &SourceSelector::fit);
    connect(entries, &QAbstractItemModel::dataChanged, this, &SourceSelector::fit);
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &SourceSelector::fit);
}

int SourceSelector::textRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

int SourceSelector::besides() const {
    // The frame, the margins and the arrow; the label is drawn a pixel in from either side.
    return width() - textRoom() + 2;
}

int SourceSelector::widthFor(const QString& text) const {
    // Cut before measuring: a rule's name is its author's text and may be long.
    // The whole advance, rounded up as the elision compares it.
    const int need =
        qCeil(QFontMetricsF(font()).horizontalAdvance(TextUtil::elide(text, TextUtil::kLabelChars))) + 1 +
        besides();
    return qBound(m_layoutWidth, need, qMax(m_layoutWidth, kMaxWidth));
}

QString SourceSelector::shownText() const {
    return fontMetrics().elidedText(TextUtil::elide(currentText(), TextUtil::kLabelChars), Qt::ElideRight,
                                    textRoom() - 2);
}

int SourceSelector::widestWidth() const {
    int widest = m_layoutWidth;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, widthFor(itemText(i)));
    return widest;
}

void SourceSelector::fit() {
    // The layout's width is the least: the built-in entries were laid out for it.
    if (m_layoutWidth < 0)
        m_layoutWidth = minimumWidth();
    ensurePolished();
    const int wanted = widthFor(currentText());
    if (wanted != width() || minimumWidth() != maximumWidth())
        setFixedWidth(wanted);
    showWholeNameWhenCut();
    emit fitted();
}

void SourceSelector::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    // Measured again in the font really used: a style sheet or a new screen changes it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

void SourceSelector::showEvent(QShowEvent* event) {
    QComboBox::showEvent(event);
    fit();
}

void SourceSelector::showPopup() {
    // The list draws each entry whole: as wide as the widest, with its frame and scroll bar.
    QAbstractItemView* list = view();
    list->ensurePolished();
    const int scroll = list->verticalScrollBar()->isVisibleTo(list) || count() > maxVisibleItems()
                           ? list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list)
                           : 0;
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + scroll);
    QComboBox::showPopup();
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
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The text drawn here, in the room it was measured for: a style's own label clips it narrower.
    const QRect room = style()
                           ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
                           .adjusted(1, 0, -1, 0);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
