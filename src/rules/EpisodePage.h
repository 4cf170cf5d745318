#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What an episode page tells of its video, read from the page's text alone: no network, so that the
// helper that reads pages (lumora-extract) loads nothing it does not need and starts fast.
class EpisodePage {
public:
    EpisodePage() = delete;

    // What one fetched page tells: the video address in its text, else (when asked for) the
    // addresses of its first iframes.
    struct PageRead {
        QString media;
        QStringList frames;
    };
    // Reads the page fetched from url; only the iframes need it parsed. Throws Failure.
    static PageRead readPage(const QString& url, const QByteArray& body, const QByteArray& contentType,
                             bool frames);

    // The first http(s) address of a .m3u8, .mp4 or .flv file in text, escaped slashes ("\/") and
    // percent-encoded url= values included; empty when none.
    static QString mediaIn(const QString& text);
    // The address in the player data of the site engine most rule sources run,
    // "var player_aaaa = {..., \"url\": \"...\", \"encrypt\": 0|1|2}": plain, through JavaScript's
    // escape() (1) or base64 of that (2). Empty when the page has none or it is no http(s) address.
    static QString playerDataAddress(const QString& text);
    // An http(s) address whose path (the query aside) ends in one of those extensions.
    static bool isVideoAddress(const QString& url);
};
