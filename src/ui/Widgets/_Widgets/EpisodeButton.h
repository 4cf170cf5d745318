#pragma once

#include <QPushButton>

// One episode of the detail page, styled like the tool-bar text buttons.
class EpisodeButton : public QPushButton {
    Q_OBJECT
public:
    explicit EpisodeButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};
