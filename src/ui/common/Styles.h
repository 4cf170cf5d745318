#pragma once

#include <QString>

// Style sheets that code sets at run time. mainForm.ui carries the same texts for the tool bar and
// the consoles; the layout test compares the two, so change both together.

// Tool-bar text buttons and episode buttons.
inline const QString TOOL_BUTTON_STYLE =
    QStringLiteral("QPushButton{background-color: #2e2e36; color: #bababa; font: 10pt \"微软雅黑\"; "
                   "border: 1px solid #bababa}"
                   "QPushButton:hover{background-color: #ff5246; color: #ffffff}"
                   "QPushButton:pressed{background-color: #000000; color: #ffffff}");

// Appended after TOOL_BUTTON_STYLE on buttons that are disabled while they cannot act.
inline const QString TOOL_BUTTON_DISABLED_STYLE =
    QStringLiteral("QPushButton:disabled{background-color: #bababa; color: #ffffff}");

// The detail page's "追番" toggle: filled while the series is followed.
inline const QString FOLLOW_TOGGLE_STYLE =
    TOOL_BUTTON_STYLE +
    QStringLiteral("QPushButton:checked{background-color: #ff5246; color: #ffffff; "
                   "border: 1px solid #ff5246}") +
    TOOL_BUTTON_DISABLED_STYLE;

inline const QString CONSOLE_STYLE =
    QStringLiteral("color: #ffffff; background-color: #303038; font: 12pt \"微软雅黑\"");

// Border-image style of a picture button: resource/imgs/<name>_normal.png, _hover.png, _pressed.png
// and, when withDisabled, _disable.png. Paths stay relative to the working folder on purpose.
inline QString imageButtonStyle(const QString& name, bool withDisabled = false) {
    const QString base = QStringLiteral("resource/imgs/") + name;
    QString style = QStringLiteral("QPushButton{border-image: url(%1_normal.png)}"
                                   "QPushButton:hover{border-image: url(%1_hover.png)}"
                                   "QPushButton:pressed{border-image: url(%1_pressed.png)}")
                        .arg(base);
    if (withDisabled)
        style += QStringLiteral("QPushButton:disabled{border-image: url(%1_disable.png)}").arg(base);
    return style;
}

// Scroll bars everywhere. The scroll areas' own dark style sheets reach their scroll bars too, and a
// scroll bar styled only in part is drawn by Qt's crude fallback: this styles every part of it.
inline const QString SCROLL_BAR_STYLE = QStringLiteral(
    "QScrollBar:vertical{background: #292931; width: 10px; margin: 0; border: none}"
    "QScrollBar:horizontal{background: #292931; height: 10px; margin: 0; border: none}"
    "QScrollBar::handle:vertical{background: #44444f; min-height: 32px; margin: 1px 2px; "
    "border-radius: 3px}"
    "QScrollBar::handle:horizontal{background: #44444f; min-width: 32px; margin: 2px 1px; "
    "border-radius: 3px}"
    "QScrollBar::handle:hover, QScrollBar::handle:pressed{background: #ff5246}"
    "QScrollBar::add-line, QScrollBar::sub-line{width: 0; height: 0; border: none; background: none}"
    "QScrollBar::add-page, QScrollBar::sub-page{background: none}"
    "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
    "{width: 0; height: 0; background: none}");
