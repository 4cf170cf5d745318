#pragma once

#include "sources/animedb/AnimeSubject.h"

#include <QVector>
#include <QWidget>

class AiringCard;
class QGridLayout;

// Cards of airing series in rows of a given width (or one row), built a slice at a time after
// whatever else waits, so that a calendar of hundreds never stops the window.
class AiringGrid : public QWidget {
    Q_OBJECT
public:
    // columns 0: a single row.
    explicit AiringGrid(int columns, QWidget* parent = nullptr);

    // Replaces the cards; the new ones come in slices.
    void setSubjects(const QVector<AnimeSubject>& subjects);
    QVector<AiringCard*> cards() const;
    // Every card of the last setSubjects is in.
    bool complete() const { return m_next >= m_pending.size(); }

signals:
    void chosen(const AnimeSubject& subject);
    void completed();

private:
    void schedule();
    void addSlice();

    const int m_columns;
    QGridLayout* m_grid = nullptr;
    QVector<AnimeSubject> m_pending;
    int m_next = 0; // the next of m_pending to add
    int m_count = 0;
    bool m_scheduled = false;
};
