#include "follow/FollowListModel.h"

#include "follow/FollowController.h"
#include "common/ImageLoader.h"
#include "base/TextUtil.h"

#include <QLabel>
#include <QPixmap>
#include <QSet>

namespace {
// Covers kept for painting: a few screenfuls.
constexpr int kCoverHolders = 120;
const QSize kCoverSize(54, 72);
} // namespace

FollowListModel::FollowListModel(FollowController* follows, QObject* parent)
    : QAbstractListModel(parent), m_follows(follows) {
    connect(ImageLoader::instance(), &ImageLoader::pictureShown, this, &FollowListModel::coverArrived);
}

FollowListModel::~FollowListModel() {
    qDeleteAll(m_covers);
}

int FollowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant FollowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case CountRole:
        return row.count;
    case BadgeRole:
        return row.badge;
    case Qt::ToolTipRole:
        return row.tip.isEmpty() ? QVariant() : QVariant(row.tip);
    case Qt::DecorationRole: {
        if (row.cover.isEmpty())
            return QVariant();
        const QPixmap picture = holderFor(row.cover)->pixmap(Qt::ReturnByValue);
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    default:
        return QVariant();
    }
}

QLabel* FollowListModel::holderFor(const QString& url) const {
    if (QLabel* known = m_covers.value(url)) {
        m_coverOrder.removeOne(url);
        m_coverOrder.append(url);
        return known;
    }
    while (m_coverOrder.size() >= kCoverHolders)
        delete m_covers.take(m_coverOrder.takeFirst());
    auto* holder = new QLabel;
    holder->setFixedSize(kCoverSize);
    m_covers.insert(url, holder);
    m_coverOrder.append(url);
    ImageLoader::instance()->loadDrawn(holder, url);
    return holder;
}

void FollowListModel::coverArrived(QLabel* holder) {
    const QString url = m_covers.key(holder);
    if (url.isEmpty())
        return;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].cover == url)
            emit dataChanged(index(i), index(i), {Qt::DecorationRole});
}

FollowListModel::Row FollowListModel::rowOf(const FollowEntry& entry) const {
    Row row;
    row.key = FollowController::keyOf(entry.source(), entry.item.url);
    row.title = TextUtil::elide(entry.item.title, TextUtil::kLabelChars);
    row.count = FollowController::countText(entry);
    if (!entry.latest.isEmpty())
        row.count += QStringLiteral("（") + TextUtil::elide(entry.latest, TextUtil::kLabelChars) +
                     QStringLiteral("）");
    row.badge = FollowController::badgeText(entry);
    row.cover = entry.item.cover;
    // Why the last check failed, where the user points at the series.
    QString tip;
    if (const std::optional<FollowOutcome> o = m_follows->outcomeOf(entry)) {
        tip = o->kind == FollowOutcome::Failed    ? QStringLiteral("检查失败：") + o->reason
              : o->kind == FollowOutcome::Updated ? QStringLiteral("有新集数")
                                                  : QStringLiteral("没有新集数");
    } else if (!entry.failure.isEmpty()) {
        tip = QStringLiteral("上次检查失败：") + entry.failure;
    }
    if (!tip.isEmpty()) {
        row.tip = TextUtil::plainToolTip(TextUtil::elide(tip, TextUtil::kLabelChars));
        if (tip.contains(QStringLiteral("失败")))
            row.count += QStringLiteral("　检查失败");
    }
    return row;
}

void FollowListModel::refresh() {
    const QVector<FollowEntry>& entries = m_follows->follows();
    QVector<Row> rows;
    rows.reserve(entries.size());
    QSet<QString> newKeys;
    for (const FollowEntry& e : entries) {
        rows.append(rowOf(e));
        newKeys.insert(rows.last().key);
    }
    QSet<QString> oldKeys;
    for (const Row& r : qAsConst(m_rows))
        oldKeys.insert(r.key);
    const auto replaceAll = [&] {
        beginResetModel();
        m_rows = rows;
        m_entries = entries;
        endResetModel();
    };
    if (newKeys.size() != rows.size() || oldKeys.size() != m_rows.size())
        return replaceAll(); // the same series twice: no row-by-row match

    // Gone rows, in runs from the end.
    for (int i = m_rows.size() - 1; i >= 0;) {
        if (newKeys.contains(m_rows[i].key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !newKeys.contains(m_rows[first - 1].key))
            --first;
        beginRemoveRows(QModelIndex(), first, i);
        m_rows.remove(first, i - first + 1);
        m_entries.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }
    // The rows both lists hold must keep their order; a check that reorders them redraws the list.
    int kept = 0;
    for (const Row& r : qAsConst(rows)) {
        if (!oldKeys.contains(r.key))
            continue;
        if (m_rows[kept].key != r.key)
            return replaceAll();
        ++kept;
    }
    // New rows, in runs.
    for (int i = 0; i < rows.size();) {
        if (i < m_rows.size() && m_rows[i].key == rows[i].key) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < rows.size() && !oldKeys.contains(rows[last + 1].key))
            ++last;
        beginInsertRows(QModelIndex(), i, last);
        for (int j = i; j <= last; ++j) {
            m_rows.insert(j, rows[j]);
            m_entries.insert(j, entries[j]);
        }
        endInsertRows();
        i = last + 1;
    }
    for (int i = 0; i < rows.size(); ++i) {
        m_entries[i] = entries[i];
        if (!(m_rows[i] == rows[i])) {
            m_rows[i] = rows[i];
            emit dataChanged(index(i), index(i));
        }
    }
}
