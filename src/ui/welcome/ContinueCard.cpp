#include "welcome/ContinueCard.h"

#include "base/TextUtil.h"
#include "common/WebUtil.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>

namespace {
constexpr int kWidth = ContinueCard::kWidth;
constexpr int kHeight = ContinueCard::kHeight;
constexpr int kCoverWidth = 54;
constexpr int kCoverHeight = 72;
constexpr int kMargin = 6;
constexpr int kSpacing = 6;
constexpr int kTextWidth = kWidth - kCoverWidth - 2 * kMargin - kSpacing;

QString clock(double seconds) {
    const qint64 s = qMax<qint64>(0, static_cast<qint64>(seconds));
    const QString minutes = QStringLiteral("%1:%2")
                                .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(s % 60, 2, 10, QLatin1Char('0'));
    return s >= 3600 ? QString::number(s / 3600) + QLatin1Char(':') + minutes : minutes;
}
} // namespace

ContinueCard::ContinueCard(const ContinueEntry& entry, QWidget* parent)
    : PanelCard(QSize(kWidth, kHeight), parent), m_entry(entry) {
    m_cover = new QLabel(this);
    m_cover->setFixedSize(kCoverWidth, kCoverHeight);
    m_cover->setScaledContents(true);
    m_title = new QLabel(this);
    m_progress = new QLabel(this);
    m_progress->setWordWrap(true);
    m_progress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* label : {m_title, m_progress}) {
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(kTextWidth);
    }
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setHorizontalSpacing(kSpacing);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_cover, 0, 0, 2, 1);
    layout->addWidget(m_title, 0, 1);
    layout->addWidget(m_progress, 1, 1);
    layout->setRowStretch(1, 1);
    fill(entry, true);
}

void ContinueCard::setEntry(const ContinueEntry& entry) {
    const bool newCover = entry.series.item.cover != m_entry.series.item.cover;
    m_entry = entry;
    fill(entry, newCover);
}

void ContinueCard::fill(const ContinueEntry& entry, bool loadCover) {
    const QFontMetrics metrics(font());
    // Cut before measuring: shaping a megabyte title to elide it holds the window for seconds.
    m_title->setText(metrics.elidedText(TextUtil::elide(entry.series.item.title, TextUtil::kLabelChars),
                                        Qt::ElideRight, kTextWidth));
    m_title->setToolTip(TextUtil::plainToolTip(entry.series.item.title));
    m_progress->setText(progressText(entry, metrics, kTextWidth));
    // A refresh keeps a cover already shown: only a new address is fetched.
    if (!loadCover)
        return;
    m_cover->clear();
    if (!entry.series.item.cover.isEmpty())
        setLabelImg(m_cover, entry.series.item.cover);
}

QString ContinueCard::panelStyle() {
    return QStringLiteral(
        "ContinueCard{background-color: rgba(0, 0, 0, 84)}"
        "ContinueCard:hover{background-color: rgba(255, 82, 70, 120)}"
        "ContinueCard QLabel{color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0)}");
}

QString ContinueCard::progressText(const ContinueEntry& entry) {
    const QFont font(QStringLiteral("微软雅黑"), 9);
    return progressText(entry, QFontMetrics(font), kWidth - kCoverWidth - 2 * kMargin - kSpacing);
}

QString ContinueCard::progressText(const ContinueEntry& entry, const QFontMetrics& metrics, int width) {
    if (entry.ended)
        return QStringLiteral("已看完 · 共%1集").arg(entry.known);
    if (entry.next)
        return QStringLiteral("下一集 第%1集").arg(entry.index, 2, 10, QLatin1Char('0'));
    // The episode on the first line, the time on the second.
    const QString episode =
        metrics.elidedText(TextUtil::elide(entry.episode, TextUtil::kLabelChars), Qt::ElideRight,
                           width - metrics.horizontalAdvance(QStringLiteral("看到 ")));
    if (entry.position <= 0)
        return QStringLiteral("看到 ") + episode;
    return QStringLiteral("看到 ") + episode + QLatin1Char(' ') + clock(entry.position);
}
