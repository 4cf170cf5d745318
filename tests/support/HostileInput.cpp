#include "HostileInput.h"

#include "LoopbackServer.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <zlib.h>

namespace TestSupport {

namespace {
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    const QByteArray body = type + data;
    QByteArray length(4, '\0');
    qToBigEndian(quint32(data.size()), length.data());
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
                 crc.data());
    return length + body + crc;
}
} // namespace

QByteArray pngDeclaring(int side) {
    QByteArray header(13, '\0');
    qToBigEndian(quint32(side), header.data());
    qToBigEndian(quint32(side), header.data() + 4);
    header[8] = 1;                              // bits per sample
    header[9] = 0;                              // greyscale
    const qint64 rowBytes = 1 + (side + 7) / 8; // with the filter byte
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", deflatedZeros(rowBytes * side, false)) + pngChunk("IEND", QByteArray());
}

qint64 vmKiB(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace TestSupport
