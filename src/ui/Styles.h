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
