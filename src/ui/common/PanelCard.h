#pragma once

#include <QWidget>

// A small clickable card of the welcome page's panels: a fixed size, a hand cursor, the look of the
// panel's style sheet (one sheet for all its cards) and a 9 pt font. It only reports clicks.
class PanelCard : public QWidget {
    Q_OBJECT
public:
    PanelCard(const QSize& size, QWidget* parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
