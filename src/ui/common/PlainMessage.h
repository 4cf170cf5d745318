#pragma once

#include <QString>

class QWidget;

// Message boxes whose text may hold words from outside (titles, rule names, catalogue fields, file
// names): shown as plain text, since a message box takes text that looks like markup as rich text.
class PlainMessage {
public:
    // A Yes/No question, No by default; details, when given, behind the box's details button.
    static bool ask(QWidget* parent, const QString& title, const QString& text,
                    const QString& details = QString());
    static void warn(QWidget* parent, const QString& title, const QString& text);
};
