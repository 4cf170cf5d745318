#include "detail/EpisodeButton.h"

#include "common/Styles.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace {
// The hover colour of the button style: the marks belong to the same look.
const QColor kMarkColor(0xff, 0x52, 0x46);
constexpr int kLineHeight = 3;
constexpr int kBarWidth = 4;
} // namespace

void EpisodeButton::styleList(QWidget* list) {
    // Set once on the list, the sheet reaches every button in it: a sheet of their own would be parsed
    // again for each of a long list's buttons.
    list->setStyleSheet(TOOL_BUTTON_STYLE);
    // The font of TOOL_BUTTON_STYLE, for the buttons to take: see event().
    QFont font = list->font();
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPointSize(10);
    list->setFont(font);
}

EpisodeButton::EpisodeButton(const QString& text, QWidget* parent)
    : QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent),
      m_listed(parent && parent->styleSheet() == TOOL_BUTTON_STYLE) {
    if (!m_listed) {
        setStyleSheet(TOOL_BUTTON_STYLE);
        return;
    }
    setFont(parent->font());
    setAttribute(Qt::WA_Hover); // the list's sheet has a hover rule
}

bool EpisodeButton::event(QEvent* event) {
    // A listed button is not polished through the style sheet: that would resolve the sheet's rules for
    // every button of a long list at once, most of its cost. The style resolves them when the button
    // is painted, for the buttons in view only; the font comes from the list.
    if (event->type() == QEvent::Polish && m_listed) {
        setAttribute(Qt::WA_WState_Polished);
        return true;
    }
    return QPushButton::event(event);
}

QSize EpisodeButton::sizeHint() const {
    // A fixed size is all a layout can give it: measuring the text through the style sheet for each of
    // a long list's buttons would only cost time.
    if (minimumSize() == maximumSize())
        return minimumSize();
    return QPushButton::sizeHint();
}

void EpisodeButton::setWatched(double share) {
    m_watched = share < 0 ? -1 : std::min(share, 1.0);
    update();
}

void EpisodeButton::setContinueHere(bool on) {
    m_continueHere = on;
    update();
}

void EpisodeButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (m_watched < 0 && !m_continueHere)
        return;
    QPainter painter(this);
    // Inside the 1 px border, so that the border stays whole.
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (m_watched >= 0) {
        const int width = std::max(kLineHeight, static_cast<int>(inner.width() * m_watched));
        painter.fillRect(inner.left(), inner.bottom() - kLineHeight + 1, width, kLineHeight, kMarkColor);
    }
    if (m_continueHere)
        painter.fillRect(inner.left(), inner.top(), kBarWidth, inner.height(), kMarkColor);
}
