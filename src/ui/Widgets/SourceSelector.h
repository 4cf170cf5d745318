#pragma once

#include <QComboBox>

// The interface selector: as wide as its longest entry, between the layout's width and a limit, so
// that a rule's name shows whole; a longer name is elided in the box and shown whole as the tooltip.
// The list that opens is as wide as its entries.
class SourceSelector : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 160;

    explicit SourceSelector(QWidget* parent = nullptr);

    // The current entry as the closed box draws it.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitToEntries();
    void showWholeNameWhenCut();
    int textRoom() const;

    int m_layoutWidth = -1;
    QString m_layoutTip;
    bool m_showsWholeName = false;
};
