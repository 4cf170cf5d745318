// The cut of spliced groups from an HLS playlist: whatever the text, what is written for a player is
// our own tags and http(s) addresses only, and a master's variant is an http(s) address.
#include "FuzzSupport.h"

#include "player/HlsCleaner.h"

#include <QUrl>

namespace {

bool webAddress(const QByteArray& line) {
    for (const char c : line)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 0x7f)
            return false;
    const QUrl url(QString::fromLatin1(line), QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HlsCleaner::Result r =
        HlsCleaner::clean(fuzz::bytes(data, size), QUrl(QStringLiteral("http://cdn.example/vod/index.m3u8")));
    if (r.kind == HlsCleaner::Kind::Master && !webAddress(r.variant.toLatin1()))
        fuzz::mismatch("a variant that is no web address", QStringLiteral("http(s)"), r.variant);
    if (r.kind != HlsCleaner::Kind::Cleaned)
        return 0;
    for (const QByteArray& line : r.playlist.split('\n')) {
        if (line.isEmpty() || line.startsWith("#EXT"))
            continue;
        if (!webAddress(line))
            fuzz::mismatch("a written line that is no web address", QStringLiteral("http(s)"),
                           QString::fromLatin1(line));
    }
    return 0;
}
