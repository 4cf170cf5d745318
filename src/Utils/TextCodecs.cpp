#include "Utils/TextCodecs.h"

#include <QTextCodec>

bool TextCodecs::decodeUtf8Strict(const QByteArray& bytes, QString* out) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    // IgnoreHeader: a byte-order mark is text like any other, so only the caller decides to drop one.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    *out = text;
    return true;
}
