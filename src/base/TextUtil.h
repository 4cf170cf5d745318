#pragma once

#include <QString>
#include <QtGlobal>

// Small text helpers shared by the windows and the workers.
class TextUtil {
public:
    TextUtil() = delete;

    // Longest console entry message and label text shown whole. Text from a site can be megabytes
    // on one line, which a text view lays out for minutes; the data itself is never cut.
    static constexpr int kConsoleChars = 2000;
    static constexpr int kLabelChars = 200;

    // text, or its first maxChars characters followed by a note of how much was left out.
    static QString elide(const QString& text, int maxChars);
    // A tooltip of outside text, cut to kConsoleChars: a tooltip takes text that looks like markup
    // as rich text, so such text goes in converted and shows as sent.
    static QString plainToolTip(const QString& text);
    // Whether text holds a C0 control character or DEL (a line break that could end a header).
    static bool hasControl(const QString& text);

    // Decimal digits of num: 1 below 10 (0 included), 2 below 100, and so on.
    static int getIntegerDigits(qint64 num);
};
