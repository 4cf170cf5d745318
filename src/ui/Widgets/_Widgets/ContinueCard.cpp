#include "Widgets/_Widgets/ContinueCard.h"

#include "Utils/TextUtil.h"
#include "WebUtil.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {
constexpr int kCoverWidth = 54;
constexpr int kCoverHeight = 72;
// Card titles are short: the card is narrow.
constexpr int kTitleChars = 9;

QString clock(double seconds) {
    const qint64 s = qMax<qint64>(0, static_cast<qint64>(seconds));
    const QString minutes = QStringLiteral("%1:%2")
                                .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(s % 60, 2, 10, QLatin1Char('0'));
    return s >= 3600 ? QString::number(s / 3600) + QLatin1Char(':') + minutes : minutes;
}
} // namespace

ContinueCard::ContinueCard(const ContinueEntry& entry, QWidget* parent) : QWidget(parent), m_entry(entry) {
    setFixedSize(156, 84);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("ContinueCard{background-color: rgba(0, 0, 0, 84)}"
                                 "ContinueCard:hover{background-color: rgba(255, 82, 70, 120)}"
                                 "QLabel{color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0); "
                                 "font: 9pt \"微软雅黑\"}"));
    setAttribute(Qt::WA_Hover);
    m_cover = new QLabel(this);
    m_cover->setFixedSize(kCoverWidth, kCoverHeight);
    m_cover->setScaledContents(true);
    m_title = new QLabel(TextUtil::elide(entry.series.item.title, kTitleChars), this);
    m_title->setToolTip(entry.series.item.title);
    m_progress = new QLabel(progressText(entry), this);
    m_title->setWordWrap(true);
    m_progress->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setHorizontalSpacing(6);
    layout->addWidget(m_cover, 0, 0, 2, 1);
    layout->addWidget(m_title, 0, 1);
    layout->addWidget(m_progress, 1, 1);
    setLabelImg(m_cover, entry.series.item.cover);
}

QString ContinueCard::progressText(const ContinueEntry& entry) {
    if (entry.next)
        return QStringLiteral("下一集 第%1集").arg(entry.index, 2, 10, QLatin1Char('0'));
    const QString episode = TextUtil::elide(entry.episode, kTitleChars);
    if (entry.position <= 0)
        return QStringLiteral("看到 ") + episode;
    return QStringLiteral("看到 ") + episode + QLatin1Char(' ') + clock(entry.position);
}

void ContinueCard::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}
