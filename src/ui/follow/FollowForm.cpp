#include "follow/FollowForm.h"

#include "follow/FollowController.h"
#include "common/Styles.h"
#include "follow/FollowListModel.h"
#include "follow/FollowRowDelegate.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>

FollowForm::FollowForm(FollowController* follows, QWidget* parent) : QWidget(parent), m_follows(follows) {
    setWindowTitle(QStringLiteral("追番"));
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    resize(520, 460);
    setStyleSheet(QStringLiteral("QWidget{font: 10pt \"微软雅黑\"}") + TOOL_BUTTON_STYLE);
    m_model = new FollowListModel(m_follows, this);
    auto* rows = new FollowRowDelegate(this);
    list = new QListView(this);
    list->setModel(m_model);
    list->setItemDelegate(rows);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setMouseTracking(true);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    list->viewport()->installEventFilter(this);
    btnCheck = new QPushButton(QStringLiteral("检查更新"), this);
    btnCheck->setFixedSize(90, 30);
    lblStatus = new QLabel(this);
    lblStatus->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(list, 0, 0, 1, 2);
    layout->addWidget(btnCheck, 1, 0);
    layout->addWidget(lblStatus, 1, 1);
    layout->setColumnStretch(1, 1);

    connect(btnCheck, &QPushButton::clicked, m_follows, &FollowController::check);
    connect(m_follows, &FollowController::followsChanged, this, &FollowForm::fill);
    connect(m_follows, &FollowController::checkStarted, this, [this] { showChecking(true); });
    connect(m_follows, &FollowController::checkFinished, this, [this](int updated, int failed) {
        showChecking(false);
        if (!m_follows->follows().isEmpty())
            lblStatus->setText(
                QStringLiteral("检查完毕：%1部有新集数，%2部检查失败").arg(updated).arg(failed));
    });
    connect(list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            const FollowEntry entry = m_model->entry(index.row()); // the model may change meanwhile
            emit m_follows->openRequested(entry);
        }
    });
    connect(rows, &FollowRowDelegate::unfollowClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            const FollowEntry entry = m_model->entry(index.row());
            m_follows->unfollow(entry);
        }
    });
    showChecking(m_follows->isChecking());
    fill();
    m_follows->reload();
}

void FollowForm::showChecking(bool checking) {
    btnCheck->setEnabled(!checking);
    btnCheck->setText(checking ? QStringLiteral("检查中…") : QStringLiteral("检查更新"));
    if (checking)
        lblStatus->setText(QStringLiteral("正在检查追番的新集数…"));
}

void FollowForm::fill() {
    m_model->refresh();
    if (m_follows->follows().isEmpty() && !m_follows->isChecking())
        lblStatus->setText(QStringLiteral("还没有追番。在番剧详情页点“追番”即可追踪它的新集数。"));
}

QRect FollowForm::unfollowRect(int row) const {
    return FollowRowDelegate::unfollowRect(list->visualRect(m_model->index(row)));
}

bool FollowForm::eventFilter(QObject* watched, QEvent* event) {
    // The painted button lights up under the pointer like the window's other buttons.
    if (watched == list->viewport() && event->type() == QEvent::MouseMove)
        list->update(list->indexAt(static_cast<QMouseEvent*>(event)->pos()));
    return QWidget::eventFilter(watched, event);
}
