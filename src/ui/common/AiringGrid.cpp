#include "common/AiringGrid.h"

#include "common/AiringCard.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QTimer>

namespace {
// A frame's time, so that the window keeps painting and answering.
constexpr qint64 kSliceMs = 8;
} // namespace

AiringGrid::AiringGrid(int columns, QWidget* parent) : QWidget(parent), m_columns(columns) {
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void AiringGrid::setSubjects(const QVector<AnimeSubject>& subjects) {
    while (QLayoutItem* first = m_grid->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    m_count = 0;
    m_pending = subjects;
    m_next = 0;
    if (m_pending.isEmpty()) {
        emit completed();
        return;
    }
    schedule();
}

QVector<AiringCard*> AiringGrid::cards() const {
    QVector<AiringCard*> out;
    for (int i = 0; i < m_grid->count(); ++i)
        if (auto* card = qobject_cast<AiringCard*>(m_grid->itemAt(i)->widget()))
            out.push_back(card);
    return out;
}

void AiringGrid::schedule() {
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        addSlice();
    });
}

void AiringGrid::addSlice() {
    QElapsedTimer slice;
    slice.start();
    while (m_next < m_pending.size() && slice.elapsed() < kSliceMs) {
        const AnimeSubject subject = m_pending.at(m_next++);
        auto* card = new AiringCard(subject, this);
        connect(card, &AiringCard::clicked, this, [this, subject] { emit chosen(subject); });
        const int n = m_count++;
        if (m_columns > 0)
            m_grid->addWidget(card, n / m_columns, n % m_columns);
        else
            m_grid->addWidget(card, 0, n);
        // Shown (and styled) within the slice: left to the layout, every card of the slice would be
        // shown later in one go, outside it.
        card->show();
    }
    if (m_next < m_pending.size()) {
        schedule();
        return;
    }
    m_pending.clear();
    m_next = 0;
    emit completed();
}
