#pragma once

#include "library/FollowEntry.h"

#include <QWidget>

class FollowController;
class FollowListModel;
class QLabel;
class QListView;
class QPushButton;

// The "追番" window: the followed series with their newest episode and what grew since the user last
// opened them. A click on a series opens it on the detail page; each row can be unfollowed; "检查更新"
// checks them all in the background.
class FollowForm : public QWidget {
    Q_OBJECT
public:
    explicit FollowForm(FollowController* follows, QWidget* parent = nullptr);

    // Rows painted, not built as widgets: thousands of follows stay quick.
    QListView* list = nullptr;
    QPushButton* btnCheck = nullptr;
    QLabel* lblStatus = nullptr;

    FollowListModel* model() const { return m_model; }
    // Where row's "取消追番" button is painted, in the list's viewport.
    QRect unfollowRect(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    void showChecking(bool checking);

    FollowController* m_follows;
    FollowListModel* m_model = nullptr;
};
