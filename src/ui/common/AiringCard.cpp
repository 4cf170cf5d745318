#include "common/AiringCard.h"

#include "base/TextUtil.h"
#include "common/WebUtil.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 4;
constexpr int kCoverWidth = AiringCard::kWidth - 2 * kMargin;
constexpr int kCoverHeight = 112;
} // namespace

AiringCard::AiringCard(const AnimeSubject& subject, QWidget* parent)
    : PanelCard(QSize(kWidth, kHeight), parent), m_subject(subject) {
    m_cover = new QLabel(this);
    m_cover->setObjectName(QStringLiteral("airingCover"));
    m_cover->setFixedSize(kCoverWidth, kCoverHeight);
    m_cover->setScaledContents(true);
    m_name = new QLabel(this);
    m_score = new QLabel(this);
    m_score->setObjectName(QStringLiteral("airingScore"));
    for (QLabel* label : {m_name, m_score}) {
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(kCoverWidth);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(2);
    layout->addWidget(m_cover);
    layout->addWidget(m_name);
    layout->addWidget(m_score);
    layout->addStretch();

    const QFontMetrics metrics(font());
    // Cut before measuring: shaping a long name to elide it would hold the window.
    const QString shown = TextUtil::elide(subject.displayName(), TextUtil::kLabelChars);
    m_name->setText(metrics.elidedText(shown, Qt::ElideRight, kCoverWidth));
    QString tip = subject.displayName();
    if (!subject.nameCn.isEmpty() && !subject.name.isEmpty() && subject.name != subject.nameCn)
        tip += QLatin1Char('\n') + subject.name;
    setToolTip(TextUtil::plainToolTip(tip));
    m_score->setText(scoreText(subject.score));
    if (!subject.image.isEmpty())
        setLabelImg(m_cover, subject.image);
}

QString AiringCard::scoreText(double score) {
    return score > 0 ? QStringLiteral("%1 分").arg(score, 0, 'f', 1) : QStringLiteral("暂无评分");
}

QString AiringCard::panelStyle() {
    return QStringLiteral("AiringCard{background-color: rgba(0, 0, 0, 60)}"
                          "AiringCard:hover{background-color: rgba(255, 82, 70, 120)}"
                          "AiringCard QLabel{color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0)}"
                          "AiringCard QLabel#airingCover{background-color: rgba(255, 255, 255, 30)}"
                          "AiringCard QLabel#airingScore{color: #ffb347}");
}
