#include "rules/EpisodePage.h"

#include "rules/HtmlPage.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// How far an address may reach either side of its file extension.
constexpr int kMaxReach = 2048;
constexpr int kMaxIframesPerPage = 8;

const std::array<QLatin1String, 3> kExtensions{QLatin1String(".m3u8"), QLatin1String(".mp4"),
                                               QLatin1String(".flv")};

// The characters an address may hold, by ASCII code (NUL too: the set was once tested with strchr).
constexpr std::array<bool, 128> addressChars() {
    std::array<bool, 128> table{};
    for (char c : "-._~:/?#[]@!$&()*+,;=%")
        table[size_t(c)] = true;
    for (int c = 0; c < 128; ++c)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            table[size_t(c)] = true;
    return table;
}
constexpr std::array<bool, 128> kAddressChars = addressChars();

bool addressChar(ushort u) {
    return u < kAddressChars.size() && kAddressChars[u];
}

// ASCII-only and case-insensitive: only ASCII characters can be part of an address.
// Plain pointers and arrays: the scan is the hot loop of a 64 MB page, in every build type.
bool startsWith(const ushort* s, int n, int at, const char* word) {
    for (int k = 0; word[k] != '\0'; ++k) {
        if (at + k >= n)
            return false;
        ushort u = s[at + k];
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        if (u != ushort(word[k]))
            return false;
    }
    return true;
}

int extensionAt(const ushort* s, int n, int at) {
    for (const QLatin1String& extension : kExtensions)
        if (startsWith(s, n, at, extension.data()))
            return extension.size();
    return 0;
}

// The first address of a video file in text, in one pass: an address is the run of address
// characters around an extension, from the last "http(s)://" in it, reaching at most kMaxReach
// either side. The start of the current run and the last opening are carried along, and the end of
// a run is looked for once, so no character is walked over again per extension.
QString scan(const QString& text) {
    const ushort* s = text.utf16();
    const int n = text.size();
    const bool* address = kAddressChars.data();
    int runStart = 0;
    int opening = -1; // where the last "http://" or "https://" began
    int runEnd = -1;  // the end of the run last walked to find a query's end
    for (int i = 0; i < n; ++i) {
        const ushort u = s[i];
        // Most characters are none of these; the loop stays this short for them.
        if (u >= 128 || !address[u]) {
            runStart = i + 1;
            continue;
        }
        if (u == 'h' || u == 'H') {
            if (startsWith(s, n, i, "http://") || startsWith(s, n, i, "https://"))
                opening = i;
            continue;
        }
        if (u != '.')
            continue;
        const int length = extensionAt(s, n, i);
        if (length == 0)
            continue;
        int end = i + length;
        if (end < n && QChar(s[end]).isLetterOrNumber())
            continue;
        // A query belongs to the address; an "&" right after the extension starts the next parameter.
        if (end < n && s[end] == '?') {
            if (runEnd < end) {
                runEnd = end;
                while (runEnd < n && addressChar(s[runEnd]))
                    ++runEnd;
            }
            end = qMin(runEnd, i + kMaxReach);
        }
        if (opening < qMax(runStart, i - kMaxReach))
            continue;
        const QString address = text.mid(opening, end - opening);
        if (HtmlPage::isWebAddress(address))
            return address;
    }
    return QString();
}

// The player data object is small; a longer one is not what we look for.
constexpr int kMaxPlayerData = 64 * 1024;

// The JSON object that starts at text[open], by its braces, strings skipped; empty when it does not
// close within kMaxPlayerData.
QString objectAt(const QString& text, int open) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const int end = qMin(text.size(), open + kMaxPlayerData);
    for (int i = open; i < end; ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
        } else if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth == 0) {
            return text.mid(open, i - open + 1);
        }
    }
    return QString();
}

int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// JavaScript's unescape(): "%XX" is a character below 256, "%uXXXX" a UTF-16 unit; anything else stays.
QString unescape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%')) {
            const int digits = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('u') ? 4 : 2;
            const int from = i + 1 + (digits == 4 ? 1 : 0);
            int value = 0;
            bool ok = from + digits <= text.size();
            for (int k = 0; ok && k < digits; ++k) {
                const int v = hexValue(text.at(from + k));
                ok = v >= 0;
                value = value * 16 + v;
            }
            if (ok) {
                out += QChar(ushort(value));
                i = from + digits - 1;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

} // namespace

QString EpisodePage::mediaIn(const QString& input) {
    QString text = input;
    text.replace(QLatin1String("\\/"), QLatin1String("/"));
    const QString plain = scan(text);
    if (!plain.isEmpty() || !text.contains(QLatin1Char('%')))
        return plain;
    // A player's url= parameter often carries the address percent-encoded.
    return scan(QUrl::fromPercentEncoding(text.toUtf8()));
}

QString EpisodePage::playerDataAddress(const QString& text) {
    static const QRegularExpression name(QStringLiteral("player_[A-Za-z0-9_]+\\s*=\\s*\\{"));
    const QRegularExpressionMatch m = name.match(text);
    if (!m.hasMatch())
        return QString();
    const QString object = objectAt(text, m.capturedEnd() - 1);
    if (object.isEmpty())
        return QString();
    const QByteArray utf8 = object.toUtf8();
    const nlohmann::json data = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!data.is_object() || !data.contains("url") || !data["url"].is_string())
        return QString();
    QString url = QString::fromStdString(data["url"].get<std::string>()).trimmed();
    int encrypt = 0;
    const auto e = data.find("encrypt");
    if (e != data.end() && e->is_number_integer())
        encrypt = e->get<int>();
    else if (e != data.end() && e->is_string())
        encrypt = QString::fromStdString(e->get<std::string>()).toInt();
    if (encrypt == 2) {
        const auto decoded = QByteArray::fromBase64Encoding(url.toLatin1());
        url = decoded ? QString::fromLatin1(*decoded) : QString();
    }
    if (encrypt == 1 || encrypt == 2)
        url = unescape(url);
    // What escape() decodes to may hold spaces and other scripts: the address as it goes on the wire.
    static const QRegularExpression unprintable(QStringLiteral("[^\\x{21}-\\x{7e}]"));
    if (url.contains(unprintable))
        url = QString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded());
    return HtmlPage::isWebAddress(url) ? url : QString();
}

bool EpisodePage::isVideoAddress(const QString& url) {
    if (!HtmlPage::isWebAddress(url))
        return false;
    const QString path = QUrl(url).path();
    return std::any_of(kExtensions.begin(), kExtensions.end(), [&path](const QLatin1String& extension) {
        return path.endsWith(extension, Qt::CaseInsensitive);
    });
}

EpisodePage::PageRead EpisodePage::readPage(const QString& url, const QByteArray& body,
                                            const QByteArray& contentType, bool frames) {
    PageRead read;
    const QString text = HtmlPage::decode(body, QString(), contentType);
    // The engine's own player data names the episode's video; a page may carry other videos too.
    const QString data = playerDataAddress(text);
    if (isVideoAddress(data)) {
        read.media = data;
        return read;
    }
    read.media = mediaIn(text);
    if (!read.media.isEmpty() || !frames)
        return read;
    // Player data that names a page (a player of the site's own) is followed as a frame is.
    if (!data.isEmpty())
        read.frames << data;
    // A frame comes only from its tag; a parser never adds one, and takes seconds over millions of tags.
    if (!text.contains(QLatin1String("<iframe"), Qt::CaseInsensitive))
        return read;
    // Streamed, not parsed into a tree: a tree takes tens of times the page's size.
    for (const QString& value :
         HtmlPage::attributeValues(text, "iframe", "src", kMaxIframesPerPage - int(read.frames.size()))) {
        const QString src = HtmlPage::resolveLink(url, value);
        if (!src.isEmpty())
            read.frames << src;
    }
    return read;
}
