#pragma once

#include "library/ContinueEntry.h"

#include "common/PanelCard.h"

class QFontMetrics;
class QLabel;

// One "继续观看" card on the welcome page: cover, title and where the user stopped. It only reports
// clicks; the main window decides what a click opens.
class ContinueCard : public PanelCard {
    Q_OBJECT
public:
    static constexpr int kWidth = 156;
    static constexpr int kHeight = 84;

    explicit ContinueCard(const ContinueEntry& entry, QWidget* parent = nullptr);
    // Shows another entry in this card; the cover is fetched again only when its address changed.
    void setEntry(const ContinueEntry& entry);

    // "看到 第05集 12:34", the next episode when the last one was finished, or "已看完 · 共12集"
    // when that was the last one known.
    static QString progressText(const ContinueEntry& entry);
    // For the panel that holds the cards: set once there, it reaches every card.
    static QString panelStyle();

    const ContinueEntry& entry() const { return m_entry; }
    QLabel* cover() const { return m_cover; }
    QLabel* title() const { return m_title; }
    QLabel* progress() const { return m_progress; }

private:
    static QString progressText(const ContinueEntry& entry, const QFontMetrics& metrics, int width);
    void fill(const ContinueEntry& entry, bool loadCover);

    ContinueEntry m_entry;
    QLabel* m_cover = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_progress = nullptr;
};
