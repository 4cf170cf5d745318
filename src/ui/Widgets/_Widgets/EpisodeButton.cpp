#include "Widgets/_Widgets/EpisodeButton.h"

#include "Styles.h"

EpisodeButton::EpisodeButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // In the episode list the list's style sheet gives the same look.
    if (!parent || parent->styleSheet() != EPISODE_LIST_STYLE)
        setStyleSheet(TOOL_BUTTON_STYLE);
}

QSize EpisodeButton::sizeHint() const {
    // A fixed size is all a layout can give it: measuring the text through the style sheet for each of
    // a long list's buttons would only cost time.
    if (minimumSize() == maximumSize())
        return minimumSize();
    return QPushButton::sizeHint();
}
