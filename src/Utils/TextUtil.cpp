#include "Utils/TextUtil.h"

QString TextUtil::elide(const QString& text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    int keep = maxChars;
    // Never split a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…（省略 %1 字）").arg(text.size() - keep);
}
