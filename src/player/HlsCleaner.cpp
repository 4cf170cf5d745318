/*
 * Reads an HLS playlist in one pass, sorts its segments into groups at the discontinuity marks,
 * drops the groups that are short beside the longest, and writes a new playlist from the rest. The
 * output is built from checked pieces: addresses made absolute, tags matched against patterns or
 * put together again. Segments refer to key and map lines by index, so the writing pass can tell
 * when one has to be repeated. A master ends the pass at its first variant, and a live or
 * unspliced playlist is reported as unchanged.
 */
#include "player/HlsCleaner.h"

#include <QRegularExpression>
#include <QVector>
#include <cmath>

namespace {

// A group goes if it falls under any one of these three limits. With a longest group of 60 s the
// share is 18 s, so 25 s is cut at either end but stays in the middle. With a longest of 20 s the
// share is only 6 s, yet 8 s in the middle still goes, being under 10 s.
constexpr double kShareOfLongest = 0.3;
constexpr double kEdgeSeconds = 30;
constexpr double kShortSeconds = 10;
// No segment lasts a day; a larger figure is garbage and would swamp every sum.
constexpr double kMaxSegmentSeconds = 86400;

// Holds what was in force when the segment's address line was reached, so later tags cannot change
// it.
struct Segment {
    QByteArray uri;
    QByteArray byteRange; // the whole tag line, or empty
    double seconds = 0;
    int group = 0;
    int key = -1; // into the key lines; -1: none in force
    int map = -1;
};

bool startsWith(const QByteArray& line, const char* tag) {
    return line.startsWith(tag);
}

// An http(s) address resolved against base, encoded so that it holds no space, quote or control
// character; empty for anything else.
QByteArray absolute(const QByteArray& text, const QUrl& base) {
    const QUrl url = base.resolved(QUrl(QString::fromUtf8(text.trimmed()), QUrl::TolerantMode));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    const QByteArray encoded = url.toEncoded();
    // The result is written between quotes or on a line of its own, where such a character would
    // end it early. The cast keeps bytes above 0x7f from comparing as negative where char is
    // signed.
    for (const char c : encoded)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 0x7f)
            return {};
    return encoded;
}

// The attributes of a tag such as #EXT-X-KEY: NAME=value pairs, a value quoted or bare.
QList<QPair<QByteArray, QByteArray>> attributes(const QByteArray& list) {
    QList<QPair<QByteArray, QByteArray>> out;
    int at = 0;
    while (at < list.size()) {
        const int eq = list.indexOf('=', at);
        if (eq < 0)
            break;
        const QByteArray name = list.mid(at, eq - at).trimmed();
        int end;
        QByteArray value;
        if (eq + 1 < list.size() && list.at(eq + 1) == '"') {
            const int close = list.indexOf('"', eq + 2);
            // An unclosed quote ends the parsing; the pairs read before it are kept.
            if (close < 0)
                break;
            value = list.mid(eq + 2, close - eq - 2);
            end = list.indexOf(',', close);
        } else {
            end = list.indexOf(',', eq);
            // A length of -1 makes mid take everything up to the end, for the last attribute.
            value = list.mid(eq + 1, end < 0 ? -1 : end - eq - 1).trimmed();
        }
        out.append({name, value});
        if (end < 0)
            break;
        at = end + 1;
    }
    return out;
}

// The first of duplicate names wins. A missing name and an empty value both give an empty array.
QByteArray attribute(const QList<QPair<QByteArray, QByteArray>>& list, const char* name) {
    for (const auto& a : list)
        if (a.first == name)
            return a.second;
    return {};
}

bool plain(const QByteArray& value, const QRegularExpression& pattern) {
    // Latin-1 turns each byte into one character, so a byte outside ASCII survives the conversion
    // and fails the pattern.
    return pattern.match(QString::fromLatin1(value)).hasMatch();
}

const QRegularExpression kRange(QStringLiteral("^[0-9]{1,15}(@[0-9]{1,15})?$"));
const QRegularExpression kMethod(QStringLiteral("^[A-Z0-9-]{1,32}$"));
const QRegularExpression kIv(QStringLiteral("^0[xX][0-9A-Fa-f]{1,32}$"));
// The value may hold letters, digits and dots only, which leaves no room for an address or a
// quoted string.
const QRegularExpression kHeaderTag(QStringLiteral("^#EXT-X-(VERSION|TARGETDURATION|MEDIA-SEQUENCE|"
                                                   "DISCONTINUITY-SEQUENCE|PLAYLIST-TYPE|"
                                                   "INDEPENDENT-SEGMENTS)(:[0-9A-Za-z.]{1,32})?$"));

HlsCleaner::Result failed(const QString& problem) {
    HlsCleaner::Result r;
    r.kind = HlsCleaner::Kind::Failed;
    r.problem = problem;
    return r;
}

HlsCleaner::Result unchanged() {
    HlsCleaner::Result r;
    r.kind = HlsCleaner::Kind::Unchanged;
    return r;
}

} // namespace

HlsCleaner::Result HlsCleaner::clean(const QByteArray& text, const QUrl& base) {
    // Line by line in place: a reply of nothing but line breaks must not become millions of entries.
    int at = 0;
    QByteArray line;
    bool tooLong = false;
    // Moves line to the next line, trimmed, which also takes off the CR of a CR LF. An overlong
    // line comes back empty with tooLong set, so callers must test tooLong before they skip empty
    // lines.
    const auto next = [&]() {
        if (at > text.size())
            return false;
        int end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        tooLong = end - at > kMaxLineBytes;
        line = tooLong ? QByteArray() : text.mid(at, end - at).trimmed();
        // After a last line without a break this is one past the size, which makes the next call
        // return false.
        at = end + 1;
        return true;
    };
    bool found = false;
    while (!found && next() && !tooLong)
        found = !line.isEmpty();
    if (tooLong)
        return failed(QStringLiteral("播放列表中有过长的行"));
    if (!found || !line.startsWith("#EXTM3U"))
        return failed(QStringLiteral("不是 HLS 播放列表"));

    // The tag is written afresh, so anything that followed it on the first line is dropped.
    QList<QByteArray> header{QByteArrayLiteral("#EXTM3U")};
    QVector<Segment> segments;
    QList<QByteArray> keys, maps;
    // These carry over from segment to segment, while seconds and byteRange describe the next
    // segment alone and are reset once it is stored.
    int key = -1, map = -1, group = 0;
    bool newGroup = false, ended = false, variantNext = false;
    double seconds = 0;
    QByteArray byteRange;
    while (next()) {
        if (tooLong)
            return failed(QStringLiteral("播放列表中有过长的行"));
        if (line.isEmpty())
            continue;
        if (!line.startsWith('#')) {
            const QByteArray uri = absolute(line, base);
            if (uri.isEmpty())
                return failed(QStringLiteral("播放列表含有非 http(s) 地址"));
            if (variantNext) {
                Result r;
                r.kind = Kind::Master;
                r.variant = QString::fromLatin1(uri);
                return r;
            }
            if (segments.size() >= kMaxSegments)
                return failed(QStringLiteral("播放列表的片段超过 %1 个").arg(kMaxSegments));
            // Only a mark between two segments opens a group. Marks before the first segment count
            // for nothing and several in a row count once: mark, a, mark, mark, b puts a in group
            // 0 and b in group 1.
            if (newGroup && !segments.isEmpty())
                ++group;
            newGroup = false;
            segments.append({uri, byteRange, seconds, group, key, map});
            seconds = 0;
            byteRange.clear();
            continue;
        }
        if (startsWith(line, "#EXT-X-STREAM-INF")) {
            variantNext = true;
        } else if (startsWith(line, "#EXTINF:")) {
            // The tag takes 8 characters; in #EXTINF:9.96,title the comma is at 12, so 4
            // characters are taken, 9.96.
            const QByteArray figure = line.mid(8, line.indexOf(',') < 0 ? -1 : line.indexOf(',') - 8);
            bool ok = false;
            seconds = figure.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSegmentSeconds)
                return failed(QStringLiteral("播放列表中片段的时长无效"));
        } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
            if (!plain(line.mid(17), kRange))
                return failed(QStringLiteral("播放列表中片段的字节范围无效"));
            byteRange = line;
        } else if (startsWith(line, "#EXT-X-DISCONTINUITY") && !startsWith(line, "#EXT-X-DISCONTINUITY-")) {
            // The second test keeps out DISCONTINUITY-SEQUENCE, a counter that begins with the
            // same text; it goes on to the header tags.
            newGroup = true;
        } else if (startsWith(line, "#EXT-X-ENDLIST")) {
            ended = true;
        } else if (startsWith(line, "#EXT-X-KEY:")) {
            const auto list = attributes(line.mid(11));
            const QByteArray method = attribute(list, "METHOD");
            if (!plain(method, kMethod))
                return failed(QStringLiteral("播放列表中的密钥无效"));
            // Put together from checked parts, so attributes other than METHOD, URI and IV are not
            // carried over.
            QByteArray written = "#EXT-X-KEY:METHOD=" + method;
            if (method != "NONE") {
                const QByteArray uri = absolute(attribute(list, "URI"), base);
                const QByteArray iv = attribute(list, "IV");
                if (uri.isEmpty() || (!iv.isEmpty() && !plain(iv, kIv)))
                    return failed(QStringLiteral("播放列表中的密钥无效"));
                written += ",URI=\"" + uri + "\"";
                if (!iv.isEmpty())
                    written += ",IV=" + iv;
            }
            if (keys.size() >= kMaxSegments)
                return failed(QStringLiteral("播放列表中的密钥过多"));
            keys.append(written);
            key = keys.size() - 1;
        } else if (startsWith(line, "#EXT-X-MAP:")) {
            const auto list = attributes(line.mid(11));
            const QByteArray uri = absolute(attribute(list, "URI"), base);
            const QByteArray range = attribute(list, "BYTERANGE");
            if (uri.isEmpty() || (!range.isEmpty() && !plain(range, kRange)))
                return failed(QStringLiteral("播放列表中的初始化片段无效"));
            if (maps.size() >= kMaxSegments)
                return failed(QStringLiteral("播放列表中的初始化片段过多"));
            maps.append("#EXT-X-MAP:URI=\"" + uri + "\"" +
                        (range.isEmpty() ? QByteArray() : ",BYTERANGE=\"" + range + "\""));
            map = maps.size() - 1;
        } else if (segments.isEmpty() && plain(line, kHeaderTag)) {
            // The playlist's own settings; any other tag may carry an address and is left out.
            if (header.size() < kMaxHeaderLines && !header.contains(line))
                header.append(line);
        }
    }
    // An address after the variant tag would have returned above, so getting here means none
    // followed.
    if (variantNext)
        return failed(QStringLiteral("主播放列表中没有可用的子播放列表"));
    if (segments.isEmpty())
        return failed(QStringLiteral("播放列表中没有片段"));
    // A live playlist grows while it plays, and one without splices has nothing to cut.
    if (!ended || group == 0)
        return unchanged();
    const int groups = group + 1;
    if (groups > kMaxGroups)
        return failed(QStringLiteral("播放列表的不连续标记过多（%1 处）").arg(groups - 1));

    QVector<double> length(groups, 0.0);
    double total = 0;
    for (const Segment& s : qAsConst(segments)) {
        length[s.group] += s.seconds;
        total += s.seconds;
    }
    // Ties go to the earlier group. The longest is exempt from the limits, so at least one group
    // remains.
    int longest = 0;
    for (int g = 1; g < groups; ++g)
        if (length[g] > length[longest])
            longest = g;
    QVector<bool> keep(groups, true);
    Result r;
    for (int g = 0; g < groups; ++g) {
        if (g == longest)
            continue;
        const bool edge = g == 0 || g == groups - 1;
        // Groups of 600, 90, 500 and 20 s have a share limit of 180 s: 90 and 20 go, 500 stays.
        // The 110 s cut are well under half of the 1210 s in all, so the check below lets them
        // pass.
        if (length[g] < kShareOfLongest * length[longest] || (edge && length[g] < kEdgeSeconds) ||
            length[g] < kShortSeconds) {
            keep[g] = false;
            ++r.groupsCut;
            r.secondsCut += length[g];
        }
    }
    if (r.groupsCut == 0)
        return unchanged();
    // Ads are the smaller part of an episode; a cut of most of it is a playlist we misread.
    if (r.secondsCut > total / 2)
        return failed(QStringLiteral("要去除的部分超过全长的一半，不像插播广告"));

    QByteArray out = header.join('\n') + '\n';
    // -1 means that nothing has been written yet or is in force, so a first segment without key or
    // map adds no tag for them.
    int lastGroup = -1, lastKey = -1, lastMap = -1;
    for (const Segment& s : qAsConst(segments)) {
        if (!keep[s.group])
            continue;
        // Compares with the last group kept: if 0 and 2 stay and 1 goes, a single mark remains
        // between them. A cut at the start leaves no mark before the first segment.
        if (lastGroup >= 0 && s.group != lastGroup)
            out += "#EXT-X-DISCONTINUITY\n";
        lastGroup = s.group;
        // A key tag holds until the next one, so it is written only on a change. If the group it
        // stood in was cut, the next kept segment that uses it still brings it along.
        if (s.key != lastKey) {
            out += (s.key >= 0 ? keys.at(s.key) : QByteArrayLiteral("#EXT-X-KEY:METHOD=NONE")) + '\n';
            lastKey = s.key;
        }
        if (s.map != lastMap && s.map >= 0) {
            out += maps.at(s.map) + '\n';
            lastMap = s.map;
        }
        if (!s.byteRange.isEmpty())
            out += s.byteRange + '\n';
        // QByteArray::number ignores the locale, so the decimal sign is always a point: 9.96
        // becomes 9.960. Titles after the comma are dropped.
        out += "#EXTINF:" + QByteArray::number(s.seconds, 'f', 3) + ",\n" + s.uri + '\n';
    }
    // Only a playlist that had this tag itself gets this far.
    out += "#EXT-X-ENDLIST\n";
    r.kind = Kind::Cleaned;
    r.playlist = out;
    return r;
}
