#include "Widgets/_Widgets/EpisodeButton.h"

#include "Styles.h"

EpisodeButton::EpisodeButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setStyleSheet(TOOL_BUTTON_STYLE);
}
