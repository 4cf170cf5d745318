#include "welcome/WatchingPanel.h"

#include "common/AiringCard.h"
#include "common/AiringGrid.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace {

QPushButton* linkButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton{color: #ffb347; background-color: rgba(0, 0, 0, 0); "
                                         "border: none; font: 10pt \"微软雅黑\"}"
                                         "QPushButton:hover{color: #ffffff}"));
    button->ensurePolished();
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 24);
    return button;
}

} // namespace

WatchingPanel::WatchingPanel(QWidget* today, QBoxLayout* todayTop, QWidget* parent)
    : QWidget(parent), m_today(today) {
    setObjectName(QStringLiteral("watchingPanel"));
    setGeometry(today->geometry());
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#watchingPanel{background-color: rgba(0, 0, 0, 84)}") +
                  AiringCard::panelStyle());
    auto* heading = new QLabel(QStringLiteral("我的在看"), this);
    heading->setStyleSheet(QStringLiteral("color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0); "
                                          "font: 14pt \"微软雅黑\";"));
    btnBack = linkButton(QStringLiteral("今日放送"), QStringLiteral("btnWatchingBack"), this);
    btnShow = linkButton(QStringLiteral("我的在看"), QStringLiteral("btnWatchingShow"), today);
    btnShow->hide();
    todayTop->insertWidget(1, btnShow);
    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(btnBack);
    grid = new AiringGrid(0);
    connect(grid, &AiringGrid::chosen, this, &WatchingPanel::chosen);
    connect(grid, &AiringGrid::completed, this, &WatchingPanel::showSeen);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("watchingScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #watchingScroll > QWidget > QWidget{background: transparent}"));
    m_scroll->setWidget(grid);
    none = new QLabel(QStringLiteral("Bangumi 上没有在看的番剧"), this);
    none->setStyleSheet(QStringLiteral("color: rgb(200, 200, 200); background-color: rgba(0, 0, 0, 0); "
                                       "font: 10pt \"微软雅黑\";"));
    none->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addLayout(top);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(none, 1);
    hide();
    connect(btnShow, &QPushButton::clicked, this, [this] {
        setGeometry(m_today->geometry());
        m_today->hide();
        show();
        raise();
    });
    connect(btnBack, &QPushButton::clicked, this, [this] {
        hide();
        m_today->show();
    });
}

QString WatchingPanel::seenText(int episodes) {
    return QStringLiteral("看过 %1 集").arg(episodes);
}

void WatchingPanel::setWatching(const QVector<BangumiCollection>& watching) {
    m_seen.clear();
    QVector<AnimeSubject> subjects;
    for (const BangumiCollection& c : watching) {
        m_seen.insert(c.subject.id, c.epStatus);
        subjects.push_back(c.subject);
    }
    grid->setSubjects(subjects);
    none->setVisible(subjects.isEmpty());
    m_scroll->setVisible(!subjects.isEmpty());
    btnShow->show();
}

void WatchingPanel::showSeen() {
    for (AiringCard* card : grid->cards())
        card->score()->setText(seenText(m_seen.value(card->subject().id)));
}

void WatchingPanel::clear() {
    btnShow->hide();
    if (isVisible()) {
        hide();
        m_today->show();
    }
    grid->setSubjects({});
}
