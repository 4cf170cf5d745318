#pragma once

#include "library/FollowEntry.h"

#include <QWidget>

class FollowController;
class QLabel;
class QListWidget;
class QPushButton;

// The "追番" window: the followed series with their newest episode and what grew since the user last
// opened them. A click on a series opens it on the detail page; each row can be unfollowed; "检查更新"
// checks them all in the background.
class FollowForm : public QWidget {
    Q_OBJECT
public:
    explicit FollowForm(FollowController* follows, QWidget* parent = nullptr);

    QListWidget* list = nullptr;
    QPushButton* btnCheck = nullptr;
    QLabel* lblStatus = nullptr;

    // The row widgets' parts, by row, for what the user sees.
    QLabel* badgeAt(int row) const;
    QLabel* countAt(int row) const;
    QPushButton* unfollowAt(int row) const;

private:
    void fill();
    void showChecking(bool checking);
    QWidget* rowFor(const FollowEntry& entry);

    FollowController* m_follows;
};
