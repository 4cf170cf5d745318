#include "base/TextCodecs.h"

#include <QTextCodec>
#include <iconv.h>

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

// Qt's GBK codec turns bad bytes into U+FFFD, drops a trailing lead byte and even takes a lone 0xFF;
// glibc's iconv refuses all of them, so it does the decoding.
bool TextCodecs::decodeGbkStrict(const QByteArray& bytes, QString* out) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // One GBK byte becomes at most three UTF-8 bytes.
    QByteArray utf8(bytes.size() * 3 + 4, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* o = utf8.data();
    size_t outLeft = size_t(utf8.size());
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return false;
    utf8.truncate(int(utf8.size() - int(outLeft)));
    return decodeUtf8Strict(utf8, out);
}

bool TextCodecs::decodeLocaleStrict(const QByteArray& bytes, QString* out) {
    QTextCodec* codec = QTextCodec::codecForLocale();
    if (codec->mibEnum() == 106) // UTF-8
        return decodeUtf8Strict(bytes, out);
    // Other codecs may replace bad bytes without counting them: only an exact round trip proves the
    // text is what the bytes said.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0 || text.contains(QChar::ReplacementCharacter) ||
        codec->fromUnicode(text) != bytes)
        return false;
    *out = text;
    return true;
}

bool TextCodecs::encodeGbk(const QString& text, QByteArray* out) {
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    if (!codec || !codec->canEncode(text))
        return false;
    *out = codec->fromUnicode(text);
    return true;
}
