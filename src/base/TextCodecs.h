#pragma once

#include <QByteArray>
#include <QString>

// Strict decoding: Qt's codecs replace bad bytes silently, the program must notice them.
class TextCodecs {
public:
    // True and *out set when bytes are valid UTF-8.
    static bool decodeUtf8Strict(const QByteArray& bytes, QString* out);
    // True and *out set when bytes are valid GBK.
    static bool decodeGbkStrict(const QByteArray& bytes, QString* out);
    // True and *out set when bytes are valid in the locale's encoding (QTextCodec::codecForLocale).
    static bool decodeLocaleStrict(const QByteArray& bytes, QString* out);
    // True and *out set when GBK can represent every character of text.
    static bool encodeGbk(const QString& text, QByteArray* out);
};
