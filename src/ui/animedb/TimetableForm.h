#pragma once

#include "sources/animedb/AirDay.h"

#include <QVector>
#include <QWidget>

class AiringGrid;
class QTabWidget;

// "新番时间表": the week's airing series, a tab per weekday from Monday, today's selected. A tab's
// cards are built when it is first shown.
class TimetableForm : public QWidget {
    Q_OBJECT
public:
    explicit TimetableForm(QWidget* parent = nullptr);

    // today: 1 (Monday) to 7.
    void setDays(const QVector<AirDay>& days, int today);
    // "星期一" to "星期日".
    static QString weekdayName(int weekday);

    QTabWidget* tabs = nullptr;
    // The cards of a weekday's tab (1 to 7).
    AiringGrid* gridOf(int weekday) const;

signals:
    void chosen(const AnimeSubject& subject);

private:
    void fill(int index);

    QVector<AiringGrid*> m_grids;
    QVector<QVector<AnimeSubject>> m_days = QVector<QVector<AnimeSubject>>(7);
    QVector<bool> m_filled = QVector<bool>(7, false);
};
