#include "Forms/FollowForm.h"

#include "FollowController.h"
#include "Styles.h"
#include "Utils/TextUtil.h"
#include "WebUtil.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 84;
const char* const kBadge = "badge";
const char* const kCount = "count";
const char* const kUnfollow = "unfollow";
} // namespace

FollowForm::FollowForm(FollowController* follows, QWidget* parent) : QWidget(parent), m_follows(follows) {
    setWindowTitle(QStringLiteral("追番"));
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    resize(520, 460);
    setStyleSheet(
        QStringLiteral("QWidget{font: 10pt \"微软雅黑\"}") + TOOL_BUTTON_STYLE +
        QStringLiteral("QLabel#badge{background-color: #ff5246; color: #ffffff; border-radius: 4px; "
                       "padding: 0 4px}"));
    list = new QListWidget(this);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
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
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list->row(item);
        if (row >= 0 && row < m_follows->follows().size())
            emit m_follows->openRequested(m_follows->follows()[row]);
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
    list->clear();
    const QVector<FollowEntry>& entries = m_follows->follows();
    for (const FollowEntry& e : entries) {
        auto* item = new QListWidgetItem(list);
        item->setSizeHint(QSize(0, kRowHeight));
        list->setItemWidget(item, rowFor(e));
    }
    if (entries.isEmpty() && !m_follows->isChecking())
        lblStatus->setText(QStringLiteral("还没有追番。在番剧详情页点“追番”即可追踪它的新集数。"));
}

QWidget* FollowForm::rowFor(const FollowEntry& entry) {
    auto* row = new QWidget;
    row->setCursor(Qt::PointingHandCursor);
    auto* cover = new QLabel(row);
    cover->setFixedSize(54, 72);
    cover->setScaledContents(true);
    if (!entry.item.cover.isEmpty())
        setLabelImg(cover, entry.item.cover);
    auto* title = new QLabel(row);
    title->setTextFormat(Qt::PlainText);
    title->setText(TextUtil::elide(entry.item.title, TextUtil::kLabelChars));
    auto* count = new QLabel(row);
    count->setObjectName(QLatin1String(kCount));
    count->setTextFormat(Qt::PlainText);
    QString state = FollowController::countText(entry);
    if (!entry.latest.isEmpty())
        state += QStringLiteral("（") + TextUtil::elide(entry.latest, TextUtil::kLabelChars) +
                 QStringLiteral("）");
    count->setText(state);
    auto* badge = new QLabel(FollowController::badgeText(entry), row);
    badge->setObjectName(QLatin1String(kBadge));
    badge->setVisible(entry.newEpisodes() > 0);
    auto* unfollow = new QPushButton(QStringLiteral("取消追番"), row);
    unfollow->setObjectName(QLatin1String(kUnfollow));
    unfollow->setFixedSize(75, 30);
    connect(unfollow, &QPushButton::clicked, this, [this, entry] { m_follows->unfollow(entry); });

    // Why the last check failed, where the user points at the series.
    QString tip;
    if (const std::optional<FollowOutcome> o = m_follows->outcomeOf(entry)) {
        tip = o->kind == FollowOutcome::Failed    ? QStringLiteral("检查失败：") + o->reason
              : o->kind == FollowOutcome::Updated ? QStringLiteral("有新集数")
                                                  : QStringLiteral("没有新集数");
    } else if (!entry.failure.isEmpty()) {
        tip = QStringLiteral("上次检查失败：") + entry.failure;
    }
    if (!tip.isEmpty()) {
        row->setToolTip(TextUtil::plainToolTip(TextUtil::elide(tip, TextUtil::kLabelChars)));
        if (tip.contains(QStringLiteral("失败")))
            count->setText(count->text() + QStringLiteral("　检查失败"));
    }

    auto* texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(count);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(cover);
    layout->addLayout(texts, 1);
    layout->addWidget(badge);
    layout->addWidget(unfollow);
    return row;
}

QLabel* FollowForm::badgeAt(int row) const {
    QWidget* w = list->itemWidget(list->item(row));
    return w ? w->findChild<QLabel*>(QLatin1String(kBadge)) : nullptr;
}

QLabel* FollowForm::countAt(int row) const {
    QWidget* w = list->itemWidget(list->item(row));
    return w ? w->findChild<QLabel*>(QLatin1String(kCount)) : nullptr;
}

QPushButton* FollowForm::unfollowAt(int row) const {
    QWidget* w = list->itemWidget(list->item(row));
    return w ? w->findChild<QPushButton*>(QLatin1String(kUnfollow)) : nullptr;
}
