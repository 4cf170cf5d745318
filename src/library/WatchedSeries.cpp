#include "library/WatchedSeries.h"

#include <QHash>

QVector<WatchedSeries> WatchedSeries::group(const QVector<HistorySeries>& rows) {
    QVector<WatchedSeries> out;
    QHash<QString, int> at;
    for (const HistorySeries& row : rows) {
        const QString key = row.identity.key();
        const auto it = key.isEmpty() ? at.cend() : at.constFind(key);
        if (it == at.cend()) {
            if (!key.isEmpty())
                at.insert(key, out.size());
            out.push_back({{row}});
        } else {
            out[*it].sources.push_back(row);
        }
    }
    return out;
}
