#pragma once

#include "sources/animedb/AnimeSubject.h"
#include "sources/animedb/BangumiCollection.h"

#include <QHash>
#include <QVector>
#include <QWidget>

class AiringGrid;
class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// The welcome page's "我的在看": the series the user is watching on Bangumi, as cards like those of
// "今日放送" with how many episodes they have seen. It takes the place of "今日放送" when the user
// asks for it by the button beside that heading, and gives it back by its own.
class WatchingPanel : public QWidget {
    Q_OBJECT
public:
    // today: the panel it stands in for; todayTop: the row of that panel's heading, which gets the
    // button.
    WatchingPanel(QWidget* today, QBoxLayout* todayTop, QWidget* parent);

    void setWatching(const QVector<BangumiCollection>& watching);
    // Signed out or the database switched off: nothing of it shows.
    void clear();
    // "看过 N 集".
    static QString seenText(int episodes);

    QPushButton* btnShow = nullptr; // beside "今日放送"
    QPushButton* btnBack = nullptr; // beside "我的在看"
    AiringGrid* grid = nullptr;
    QLabel* none = nullptr;

signals:
    void chosen(const AnimeSubject& subject);

private:
    void showSeen();

    QWidget* m_today;
    QScrollArea* m_scroll = nullptr;
    QHash<int, int> m_seen; // subject id → episodes seen
};
