#include "detail/SeriesFacts.h"

#include "animedb/AnimeDbController.h"
#include "base/TextUtil.h"
#include "common/ByName.h"
#include "detail/SeriesAccount.h"
#include "sources/animedb/AnimeSubject.h"
#include "sources/animedb/BangumiApi.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QComboBox>
#include <QLabel>

SeriesFacts::SeriesFacts(QWidget* page, AnimeDbController* animeDb, BangumiAccountController* account,
                         QObject* parent)
    : QObject(parent), m_animeDb(animeDb), m_widgetDesc(byName<QWidget>(page, "widgetDesc")),
      m_lblTime(byName<QLabel>(page, "lblTime")), m_lblType(byName<QLabel>(page, "lblType")) {
    QWidget* desc = m_widgetDesc;
    lblScoreCaption = new QLabel(QStringLiteral("评分："), desc);
    lblScoreCaption->setFixedHeight(28);
    lblScoreCaption->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblScore = new QLabel(desc);
    lblScore->setObjectName(QStringLiteral("lblScore"));
    lblScore->setTextFormat(Qt::PlainText);
    lblScore->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblBangumiLink = new QLabel(desc);
    lblBangumiLink->setObjectName(QStringLiteral("lblBangumiLink"));
    lblBangumiLink->setTextFormat(Qt::RichText);
    lblBangumiLink->setOpenExternalLinks(true);
    lblBangumiLink->setStyleSheet(QStringLiteral("font: 10pt \"微软雅黑\""));
    lblBangumiLink->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* scoreRow = new QHBoxLayout;
    scoreRow->addWidget(lblScore, 1);
    seriesAccount = new SeriesAccount(account, desc, this);
    scoreRow->addWidget(seriesAccount->selector());
    scoreRow->addWidget(lblBangumiLink);
    lblSummary = new QLabel(desc);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setWordWrap(true);
    lblSummary->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblSummary->setStyleSheet(QStringLiteral("color: #9a9aa2; font: 10pt \"微软雅黑\""));
    // The style sheet's font, for the measures below.
    lblSummary->ensurePolished();
    lblSummary->setFixedHeight(kSummaryLines * QFontMetrics(lblSummary->font()).lineSpacing() + 4);
    // The facts box grows to hold the two new rows.
    desc->resize(desc->width(), 280);
    auto* facts = byName<QGridLayout>(page, "gridFacts");
    facts->addWidget(lblScoreCaption, 5, 0);
    facts->addLayout(scoreRow, 5, 1);
    facts->addWidget(lblSummary, 6, 0, 1, 2);
    // The values take the room to spare: short ones stand beside their labels.
    facts->setColumnStretch(1, 1);
    for (const char* name : {"lblArea", "lblTime", "lblType", "lblStars"}) {
        QLabel* value = byName<QLabel>(page, name);
        value->setSizePolicy(QSizePolicy::Expanding, value->sizePolicy().verticalPolicy());
    }
    hide();
}

void SeriesFacts::lookUp(const QString& title, const QString& time,
                         std::function<void(const AnimeSubject&)> matched,
                         std::function<void(const AnimeSubject&)> shown) {
    hide();
    const quint64 generation = ++m_generation;
    m_animeDb->lookUp(title, time, [this, generation, matched, shown](const AnimeSubject& subject) {
        matched(subject);
        if (generation != m_generation)
            return;
        show(subject);
        shown(subject);
    });
}

void SeriesFacts::hide() {
    seriesAccount->clear();
    for (QLabel* label : {lblScoreCaption, lblScore, lblBangumiLink, lblSummary})
        label->hide();
}

QString SeriesFacts::scoreLine(const AnimeSubject& subject) {
    QString line = subject.score > 0 ? QString::number(subject.score, 'f', 1) : QStringLiteral("暂无评分");
    if (subject.rank > 0)
        line += QStringLiteral("（第 %1 名）").arg(subject.rank);
    if (subject.episodes > 0)
        line += QStringLiteral("  共 %1 集").arg(subject.episodes);
    return line;
}

void SeriesFacts::show(const AnimeSubject& subject) {
    const QString none = QStringLiteral("暂无");
    // What the source gave stays; the database fills only the empty ones.
    if (m_lblTime->text() == none && !subject.date.isEmpty())
        m_lblTime->setText(TextUtil::elide(subject.date, TextUtil::kLabelChars));
    if (m_lblType->text() == none && !subject.tags.isEmpty())
        m_lblType->setText(
            TextUtil::elide(subject.tags.mid(0, 5).join(QStringLiteral(" / ")), TextUtil::kLabelChars));
    lblScore->setText(scoreLine(subject));
    lblBangumiLink->setText(QStringLiteral("<a style=\"color: #ffb347\" href=\"%1\">在 Bangumi 查看</a>")
                                .arg(BangumiApi::subjectPage(subject.id)));
    const QString summary = subject.summary.simplified();
    if (summary.isEmpty()) {
        lblSummary->hide();
    } else {
        // Two lines at most; the whole text in the tooltip.
        const QFontMetrics metrics(lblSummary->font());
        const int width = qMax(200, m_widgetDesc->width() - 24);
        lblSummary->setText(metrics.elidedText(TextUtil::elide(summary, 2000), Qt::ElideRight,
                                               kSummaryLines * width - metrics.averageCharWidth() * 4));
        lblSummary->setToolTip(TextUtil::plainToolTip(subject.summary));
        lblSummary->show();
    }
    for (QLabel* label : {lblScoreCaption, lblScore, lblBangumiLink})
        label->show();
    seriesAccount->showSubject(subject.id);
}
