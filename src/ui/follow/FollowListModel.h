#pragma once

#include "library/FollowEntry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVector>
#include <memory>

class FollowController;
class QLabel;

// The rows of the 追番 window, as text to paint: a new list from the controller changes only the rows
// that differ, so a follow toggled among thousands touches one row, not all of them.
class FollowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        CountRole = Qt::UserRole + 1, // "更新至 第12集（第12集）", with "　检查失败" when it failed
        BadgeRole,                    // "+2", empty without new episodes
    };

    explicit FollowListModel(FollowController* follows, QObject* parent = nullptr);
    ~FollowListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the title; DecorationRole: the cover once it arrived (asked when first painted);
    // ToolTipRole: what the last check found.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The controller's list changed.
    void refresh();
    const FollowEntry& entry(int row) const { return m_entries[row]; }

private:
    struct Row {
        QString key;
        QString title;
        QString count;
        QString badge;
        QString tip;
        QString cover;
        bool operator==(const Row& o) const {
            return key == o.key && title == o.title && count == o.count && badge == o.badge && tip == o.tip &&
                   cover == o.cover;
        }
    };
    Row rowOf(const FollowEntry& entry) const;
    QLabel* holderFor(const QString& url) const;
    void coverArrived(QLabel* holder);

    FollowController* m_follows;
    QVector<FollowEntry> m_entries;
    QVector<Row> m_rows;
    // A hidden label per cover painted lately, which the picture loader fills; the oldest go first.
    mutable QHash<QString, QLabel*> m_covers;
    mutable QList<QString> m_coverOrder;
};
