#pragma once

#include <QByteArray>
#include <QString>

// Strict decoding: Qt's codecs replace bad bytes silently, the program must notice them.
class TextCodecs {
public:
    // True and *out set when bytes are valid UTF-8.
    static bool decodeUtf8Strict(const QByteArray& bytes, QString* out);
};
