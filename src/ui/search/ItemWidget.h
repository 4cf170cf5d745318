#pragma once

#include "base/SearchItem.h"
#include "search/_ItemWidget.h"

#include <QWidget>

class ItemWidgetMouseRelease;
class QLabel;

// One result card: cover, newest-episode strip and title. It only reports mouse releases; whoever
// lays out the cards decides what a release opens.
class ItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ItemWidget(const SearchItem& params, QWidget* parent = nullptr);

    // Names the card's source in its top-left corner; only cards of a search over several sources
    // carry one.
    void setSource(const QString& name);
    // Null until setSource.
    QLabel* lblSource = nullptr;

    _ItemWidget item;
    // Owned by the card; emitted once per mouse release, whatever the button.
    ItemWidgetMouseRelease* itemWidgetMouseRelease = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
