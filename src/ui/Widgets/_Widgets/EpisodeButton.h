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

protected:
    bool event(QEvent* event) override;

private:
    bool m_listed = false;
};
