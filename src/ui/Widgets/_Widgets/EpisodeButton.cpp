#include "Widgets/_Widgets/EpisodeButton.h"

#include "Styles.h"

#include <QEvent>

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
