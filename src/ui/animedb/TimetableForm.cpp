#include "animedb/TimetableForm.h"

#include "common/AiringGrid.h"
#include "common/AiringCard.h"

#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr int kColumns = 7;
} // namespace

TimetableForm::TimetableForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("timetableForm"));
    setWindowTitle(QStringLiteral("新番时间表"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 560);
    setStyleSheet(QStringLiteral("#timetableForm{background-color: #303038}"
                                 "QTabWidget::pane{border: none}"
                                 "QTabBar::tab{color: #bababa; background: #3a3a44; padding: 6px 14px; "
                                 "font: 10pt \"微软雅黑\"}"
                                 "QTabBar::tab:selected{color: #ffffff; background: #ff5246}"
                                 "QScrollArea, QScrollArea > QWidget > QWidget{background: transparent}") +
                  AiringCard::panelStyle());
    tabs = new QTabWidget(this);
    for (int weekday = 1; weekday <= 7; ++weekday) {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* grid = new AiringGrid(kColumns);
        connect(grid, &AiringGrid::chosen, this, &TimetableForm::chosen);
        scroll->setWidget(grid);
        m_grids.push_back(grid);
        tabs->addTab(scroll, weekdayName(weekday));
    }
    connect(tabs, &QTabWidget::currentChanged, this, &TimetableForm::fill);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(tabs);
}

QString TimetableForm::weekdayName(int weekday) {
    static const QStringList names{QStringLiteral("星期一"), QStringLiteral("星期二"),
                                   QStringLiteral("星期三"), QStringLiteral("星期四"),
                                   QStringLiteral("星期五"), QStringLiteral("星期六"),
                                   QStringLiteral("星期日")};
    return names.value(weekday - 1);
}

AiringGrid* TimetableForm::gridOf(int weekday) const {
    return m_grids.value(weekday - 1);
}

void TimetableForm::setDays(const QVector<AirDay>& days, int today) {
    m_days.fill({});
    m_filled.fill(false);
    for (const AirDay& day : days)
        if (day.weekday >= 1 && day.weekday <= 7)
            m_days[day.weekday - 1] += day.items;
    for (int i = 0; i < 7; ++i)
        tabs->setTabText(i, weekdayName(i + 1) + (i + 1 == today ? QStringLiteral("（今天）") : QString()));
    const int index = qBound(1, today, 7) - 1;
    if (tabs->currentIndex() == index)
        fill(index);
    else
        tabs->setCurrentIndex(index);
}

void TimetableForm::fill(int index) {
    if (index < 0 || index >= 7 || m_filled[index])
        return;
    m_filled[index] = true;
    m_grids[index]->setSubjects(m_days[index]);
}
