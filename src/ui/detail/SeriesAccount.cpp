#include "detail/SeriesAccount.h"

#include "animedb/BangumiAccountController.h"
#include "detail/EpisodeButton.h"
#include "library/BangumiMarks.h"
#include "sources/animedb/BangumiAccount.h"
#include "sources/animedb/BangumiCollection.h"

#include <QComboBox>
#include <QMenu>

namespace {

// As the database's own pages list them.
const int kShownTypes[] = {BangumiCollection::Wish, BangumiCollection::Doing, BangumiCollection::Done,
                           BangumiCollection::OnHold, BangumiCollection::Dropped};

} // namespace

SeriesAccount::SeriesAccount(BangumiAccountController* account, QWidget* selectorParent, QObject* parent)
    : QObject(parent), m_account(account) {
    m_selector = new QComboBox(selectorParent);
    m_selector->setObjectName(QStringLiteral("comboBangumiCollection"));
    m_selector->setToolTip(QStringLiteral("在 Bangumi 上的收藏状态"));
    m_selector->setStyleSheet(QStringLiteral("font: 10pt \"微软雅黑\""));
    m_selector->hide();
    connect(m_selector, qOverload<int>(&QComboBox::activated), this, &SeriesAccount::chooseType);
    if (m_account) {
        connect(m_account, &BangumiAccountController::signedOut, this, &SeriesAccount::clear);
        connect(m_account->marks(), &BangumiMarks::taken, this, [this](const PendingMark& mark) {
            if (mark.subjectId == m_subjectId && mark.kind == PendingMark::kEpisode && mark.episodeId == 0)
                showSubject(m_subjectId); // watched to its end: the buttons show it
        });
    }
}

QString SeriesAccount::typeName(int type) {
    switch (type) {
    case BangumiCollection::Wish:
        return QStringLiteral("想看");
    case BangumiCollection::Doing:
        return QStringLiteral("在看");
    case BangumiCollection::Done:
        return QStringLiteral("看过");
    case BangumiCollection::OnHold:
        return QStringLiteral("搁置");
    case BangumiCollection::Dropped:
        return QStringLiteral("抛弃");
    default:
        return QStringLiteral("未收藏");
    }
}

void SeriesAccount::clear() {
    delete m_anchor;
    m_anchor = nullptr;
    m_page.reset();
    m_subjectId = 0;
    m_type.reset();
    m_marks.clear();
    m_selector->hide();
}

void SeriesAccount::showSubject(int subjectId) {
    if (!m_account || !m_account->account() || subjectId <= 0)
        return;
    const bool same = subjectId == m_subjectId;
    // Whatever the series shown before still waits for is dropped.
    delete m_anchor;
    m_anchor = new QObject(this);
    m_page = HandBack::to(m_anchor);
    m_subjectId = subjectId;
    if (!same) {
        m_type.reset();
        m_marks.clear();
    }
    m_account->readSubject(
        subjectId, m_page,
        [this](std::optional<BangumiCollection> collection, QVector<BangumiEpisode> marks) {
            m_marks = marks;
            showCollection(collection ? std::optional<int>(collection->type) : std::nullopt);
            showMarks();
        });
}

void SeriesAccount::showCollection(std::optional<int> type) {
    m_type = type;
    m_filling = true;
    m_selector->clear();
    // The API cannot take a collection back: 未收藏 only while there is none.
    if (!type)
        m_selector->addItem(typeName(0), 0);
    for (const int t : kShownTypes)
        m_selector->addItem(typeName(t), t);
    m_selector->setCurrentIndex(m_selector->findData(type.value_or(0)));
    m_filling = false;
    m_selector->show();
}

void SeriesAccount::chooseType(int row) {
    if (m_filling || !m_account || m_subjectId <= 0)
        return;
    const int type = m_selector->itemData(row).toInt();
    if (type <= 0 || (m_type && *m_type == type))
        return;
    m_account->marks()->setCollection(m_subjectId, type);
    showCollection(type);
}

void SeriesAccount::setButtons(const QVector<QPointer<EpisodeButton>>& buttons, const QStringList& names) {
    m_buttons = buttons;
    m_names = names;
    for (int i = 0; i < m_buttons.size(); ++i) {
        EpisodeButton* button = m_buttons.at(i);
        if (!button)
            continue;
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, i, button](const QPoint& at) {
            if (m_subjectId <= 0 || !m_account || !m_account->account())
                return;
            QMenu menu;
            menu.addAction(QStringLiteral("标为看过"), this,
                           [this, i] { markFromMenu(i, BangumiEpisode::Watched); });
            menu.addAction(QStringLiteral("标为未看"), this,
                           [this, i] { markFromMenu(i, BangumiEpisode::NotMarked); });
            menu.exec(button->mapToGlobal(at));
        });
    }
    showMarks();
}

void SeriesAccount::showMarks() {
    if (m_marks.isEmpty())
        return;
    for (int i = 0; i < m_buttons.size() && i < m_names.size(); ++i) {
        EpisodeButton* button = m_buttons.at(i);
        const BangumiEpisode* e =
            BangumiAccount::byNumber(m_marks, BangumiMarks::numberIn(m_names.at(i), i + 1));
        if (button && e && e->mark == BangumiEpisode::Watched)
            button->setWatched(1.0);
    }
}

void SeriesAccount::markFromMenu(int index, int mark) {
    if (!m_account || m_subjectId <= 0 || index >= m_names.size())
        return;
    const double number = BangumiMarks::numberIn(m_names.at(index), index + 1);
    const int subjectId = m_subjectId;
    QPointer<EpisodeButton> button = m_buttons.value(index);
    m_account->readEpisodes(subjectId, m_page,
                            [this, subjectId, number, mark, button](QVector<BangumiEpisode> episodes) {
                                const BangumiEpisode* e = BangumiAccount::byNumber(episodes, number);
                                if (!e || subjectId != m_subjectId)
                                    return;
                                m_account->marks()->markEpisode(subjectId, e->id, mark);
                                if (button && mark == BangumiEpisode::Watched)
                                    button->setWatched(1.0);
                                else if (button && button->watched() >= 1.0)
                                    button->setWatched(-1);
                                if (mark == BangumiEpisode::Watched && !m_type)
                                    showCollection(BangumiCollection::Doing);
                            });
}
