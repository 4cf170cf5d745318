#include "Utils/TextCodecs.h"

#include <QTextCodec>

bool TextCodecs::decodeUtf8Strict(const QByteArray& bytes, QString* out) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    *out = text;
    return true;
}
