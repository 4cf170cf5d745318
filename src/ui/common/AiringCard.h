#pragma once

#include "sources/animedb/AnimeSubject.h"

#include "common/PanelCard.h"

class QLabel;

// One airing series: its cover, its name (Chinese, else the original) and its score. It only reports
// clicks; the main window decides what a click searches.
class AiringCard : public PanelCard {
    Q_OBJECT
public:
    static constexpr int kWidth = 92;
    static constexpr int kHeight = 158;

    explicit AiringCard(const AnimeSubject& subject, QWidget* parent = nullptr);

    const AnimeSubject& subject() const { return m_subject; }
    QLabel* cover() const { return m_cover; }
    QLabel* name() const { return m_name; }
    QLabel* score() const { return m_score; }
    // "7.6 分", or "暂无评分".
    static QString scoreText(double score);
    // For the panel that holds the cards: set once there, it reaches every card.
    static QString panelStyle();

private:
    AnimeSubject m_subject;
    QLabel* m_cover = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_score = nullptr;
};
