#pragma once

#include <QPushButton>

// One episode of the detail page, styled like the tool-bar text buttons.
class EpisodeButton : public QPushButton {
    Q_OBJECT
public:
    // Shows text as it is: an "&" in an episode's name marks no shortcut.
    explicit EpisodeButton(const QString& text, QWidget* parent = nullptr);

    // Gives the list that will hold the episode buttons their look, so that a button made in it needs
    // no style sheet of its own.
    static void styleList(QWidget* list);

    QSize sizeHint() const override;

    // A watched episode: a thin line under the text, as long as the share watched (1 = finished);
    // below 0, none.
    void setWatched(double share);
    double watched() const { return m_watched; }
    // Where "继续观看" picks up: a bar at the left edge.
    void setContinueHere(bool on);
    bool isContinueHere() const { return m_continueHere; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_listed = false;
    double m_watched = -1;
    bool m_continueHere = false;
};
