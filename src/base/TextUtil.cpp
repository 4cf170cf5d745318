#include "base/TextUtil.h"

#include <QTextDocument>
#include <limits>

bool TextUtil::hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QString TextUtil::elide(const QString& text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    int keep = maxChars;
    // Never split a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…（省略 %1 字）").arg(text.size() - keep);
}

QString TextUtil::plainToolTip(const QString& text) {
    const QString tip = elide(text, kConsoleChars);
    return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip;
}

int TextUtil::getIntegerDigits(qint64 num) {
    int digits = 1;
    for (qint64 bound = 10; num >= bound; bound *= 10) {
        ++digits;
        if (bound > std::numeric_limits<qint64>::max() / 10)
            break;
    }
    return digits;
}
