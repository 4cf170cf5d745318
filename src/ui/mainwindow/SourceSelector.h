#pragma once

#include <QComboBox>

// The interface selector: as wide as its current entry needs, between the layout's width and a
// limit; a longer name is elided in the box and shown whole as the tooltip. The list that opens is
// as wide as its longest entry.
class SourceSelector : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 160;

    explicit SourceSelector(QWidget* parent = nullptr);

    // The current entry as the closed box draws it.
    QString shownText() const;
    // The width the box takes with its widest entry current: the room its bar keeps for it.
    int widestWidth() const;
    void showPopup() override;

signals:
    // The box's width or the room for its widest entry changed.
    void fitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit();
    void showWholeNameWhenCut();
    int textRoom() const;
    int besides() const;
    int widthFor(const QString& text) const;

    int m_layoutWidth = -1;
    QString m_layoutTip;
    bool m_showsWholeName = false;
};
