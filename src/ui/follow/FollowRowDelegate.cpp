#include "follow/FollowRowDelegate.h"

#include "follow/FollowListModel.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kMargin = 6;
constexpr int kSpacing = 6;
const QSize kCover(54, 72);
const QSize kButton(75, 30);
const QString kUnfollowText = QStringLiteral("取消追番");

// The colours of the window's other text buttons.
const QColor kButtonFace(0x2e, 0x2e, 0x36);
const QColor kButtonText(0xba, 0xba, 0xba);
const QColor kAccent(0xff, 0x52, 0x46);
} // namespace

QRect FollowRowDelegate::unfollowRect(const QRect& row) {
    return QRect(QPoint(row.right() - kMargin - kButton.width() + 1, row.center().y() - kButton.height() / 2),
                 kButton);
}

QRect FollowRowDelegate::badgeRect(const QRect& row, const QString& badge, const QFont& font) {
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(badge) + 8, metrics.height());
    const QRect button = unfollowRect(row);
    return QRect(QPoint(button.left() - kSpacing - size.width(), row.center().y() - size.height() / 2), size);
}

QSize FollowRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(option)
    Q_UNUSED(index)
    return QSize(0, kRowHeight);
}

void FollowRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // The row's own background (selection, hover) without the text and icon the style would add.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, view);

    painter->save();
    const QRect row = option.rect;
    const QRect cover(row.left() + kMargin, row.center().y() - kCover.height() / 2, kCover.width(),
                      kCover.height());
    const QVariant picture = index.data(Qt::DecorationRole);
    if (picture.canConvert<QPixmap>())
        painter->drawPixmap(cover, picture.value<QPixmap>());

    const QString badge = index.data(FollowListModel::BadgeRole).toString();
    const QRect button = unfollowRect(row);
    const int textRight =
        (badge.isEmpty() ? button.left() : badgeRect(row, badge, option.font).left()) - kSpacing;
    const QRect texts(cover.right() + 1 + kSpacing, row.top() + kMargin, textRight - cover.right() - kSpacing,
                      row.height() - 2 * kMargin);
    const QFontMetrics metrics(option.font);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                               : QPalette::Text));
    const QRect title(texts.left(), texts.top(), texts.width(), texts.height() / 2);
    const QRect count(texts.left(), title.bottom() + 1, texts.width(), texts.height() - title.height());
    painter->drawText(
        title, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width()));
    painter->drawText(
        count, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(FollowListModel::CountRole).toString(), Qt::ElideRight, count.width()));

    painter->setRenderHint(QPainter::Antialiasing);
    if (!badge.isEmpty()) {
        const QRect at = badgeRect(row, badge, option.font);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kAccent);
        painter->drawRoundedRect(at, 4, 4);
        painter->setPen(Qt::white);
        painter->drawText(at, Qt::AlignCenter, badge);
    }

    const bool hover = view && button.contains(view->mapFromGlobal(QCursor::pos()));
    const bool pressed = m_pressed.isValid() && m_pressed == index;
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(hover || pressed ? kAccent : kButtonText);
    painter->setBrush(pressed ? QColor(Qt::black) : hover ? kAccent : kButtonFace);
    painter->drawRect(button.adjusted(0, 0, -1, -1));
    painter->setPen(hover || pressed ? QColor(Qt::white) : kButtonText);
    painter->drawText(button, Qt::AlignCenter, kUnfollowText);
    painter->restore();
}

bool FollowRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool onButton =
        mouse->button() == Qt::LeftButton && unfollowRect(option.rect).contains(mouse->pos());
    if (type == QEvent::MouseButtonRelease) {
        const bool clicked = onButton && m_pressed.isValid() && m_pressed == index;
        const bool wasPressed = m_pressed.isValid();
        m_pressed = QPersistentModelIndex();
        if (clicked)
            emit unfollowClicked(index);
        // A release that began on a button is no click on the row.
        return clicked || wasPressed;
    }
    if (!onButton)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    m_pressed = index;
    return true;
}
