#pragma once

#include "base/SearchItem.h"
#include "ui_itemWidget.h"

// Fills a result card's generated layout from one search hit.
class _ItemWidget : public Ui_item {
public:
    // The layout must already be built (setupUi) on the card.
    void init(const SearchItem& params);

    SearchItem params;
};
