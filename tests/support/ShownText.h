#pragma once

#include <QString>
#include <QTextDocument>
#include <Qt>

namespace TestSupport {

// What a label, message box or tooltip shows of text given in format: rich text is rendered (a "<b>"
// becomes bold and is gone from the words), plain text shows as sent. Tooltips take Qt::AutoText.
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace TestSupport
