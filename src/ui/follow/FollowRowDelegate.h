#pragma once

#include <QStyledItemDelegate>

// Paints a row of the 追番 window (cover, title, count, the "+N" badge and a "取消追番" button) and
// turns a click on the painted button into unfollowClicked instead of a click on the row.
class FollowRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 84;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the button and the badge of the row at rect are painted.
    static QRect unfollowRect(const QRect& row);
    static QRect badgeRect(const QRect& row, const QString& badge, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void unfollowClicked(const QModelIndex& index);

private:
    // The row whose button is held down, so that a release elsewhere does nothing.
    QPersistentModelIndex m_pressed;
};
