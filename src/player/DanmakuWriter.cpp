#include "player/DanmakuWriter.h"

#include <QVector>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// Without a temporary for each number: a file of 20,000 comments holds some 200,000 of them.
void appendInt(QByteArray& out, qint64 n) {
    char digits[24];
    int i = sizeof digits;
    const bool negative = n < 0;
    quint64 v = negative ? quint64(-n) : quint64(n);
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        digits[--i] = '-';
    out.append(digits + i, int(sizeof digits) - i);
}

void appendTwo(QByteArray& out, qint64 n) {
    out += char('0' + n / 10);
    out += char('0' + n % 10);
}

// H:MM:SS.cc, as ASS reads it.
void appendTime(QByteArray& out, double seconds) {
    const qint64 cs = qMax<qint64>(0, qRound64(seconds * 100));
    appendInt(out, cs / 360000);
    out += ':';
    appendTwo(out, cs / 6000 % 60);
    out += ':';
    appendTwo(out, cs / 100 % 60);
    out += '.';
    appendTwo(out, cs % 100);
}

void appendHex(QByteArray& out, int byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[(byte >> 4) & 0xF];
    out += digits[byte & 0xF];
}

// &HBBGGRR&: ASS writes blue first.
void appendColour(QByteArray& out, quint32 rgb) {
    out += "&H";
    appendHex(out, int(rgb & 0xFF));
    appendHex(out, int((rgb >> 8) & 0xFF));
    appendHex(out, int((rgb >> 16) & 0xFF));
    out += '&';
}

constexpr double kMaxSeconds = 24 * 3600;

struct Lane {
    bool used = false;
    double start = 0;
    double width = 0;
    double speed = 0;
};

// A scrolling comment may follow the lane's last one when that one has fully entered the screen and
// will have left it before the new one could catch up.
bool scrollFits(const Lane& lane, double t, double speed, double screen, double duration) {
    constexpr double kSlack = 1e-6;
    if (!lane.used)
        return true;
    const bool entered = (t - lane.start) * lane.speed >= lane.width - kSlack;
    const bool notCaught = speed * (lane.start + duration - t) <= screen + kSlack;
    return entered && notCaught;
}

QString header(const DanmakuStyle& style) {
    const int alpha = qBound(0, int(std::lround((1.0 - qBound(0.0, style.opacity, 1.0)) * 255)), 255);
    QByteArray a;
    appendHex(a, alpha);
    const QString al = QString::fromLatin1(a);
    QString font = style.font;
    font.replace(QLatin1Char(','), QLatin1Char(' '));
    return QStringLiteral(
               "[Script Info]\n"
               "; Danmaku written by Lumora\n"
               "ScriptType: v4.00+\n"
               "PlayResX: %1\n"
               "PlayResY: %2\n"
               "WrapStyle: 2\n"
               "ScaledBorderAndShadow: yes\n"
               "\n"
               "[V4+ Styles]\n"
               "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
               "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
               "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
               "Style: Danmaku,%3,%4,&H%5FFFFFF,&H%5FFFFFF,&H%5000000,&H%5000000,0,0,0,0,100,100,0,0,1,"
               "%6,0,7,0,0,0,1\n"
               "\n"
               "[Events]\n"
               "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n")
        .arg(style.width)
        .arg(style.height)
        .arg(font)
        .arg(style.fontSize)
        .arg(al)
        .arg(style.outline, 0, 'g', 3);
}
} // namespace

QString DanmakuWriter::drawnText(const QString& text) {
    QString out;
    out.reserve(qMin(text.size(), kMaxChars * 2));
    int chars = 0;
    for (int i = 0; i < text.size() && chars < kMaxChars; ++i) {
        QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            ++chars;
            continue;
        }
        if (c.isSurrogate())
            continue;
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control)
            continue;
        else if (c == QLatin1Char('{'))
            c = QChar(0xFF5B);
        else if (c == QLatin1Char('}'))
            c = QChar(0xFF5D);
        else if (c == QLatin1Char('\\'))
            c = QChar(0xFF3C);
        out += c;
        ++chars;
    }
    return out.trimmed().isEmpty() ? QString() : out.trimmed();
}

int DanmakuWriter::widthOf(const QString& drawn, int fontSize) {
    int halves = 0;
    for (int i = 0; i < drawn.size(); ++i) {
        char32_t c = drawn.at(i).unicode();
        if (drawn.at(i).isHighSurrogate() && i + 1 < drawn.size()) {
            c = QChar::surrogateToUcs4(drawn.at(i), drawn.at(i + 1));
            ++i;
        }
        halves += isWide(c) ? 2 : 1;
    }
    return (halves * fontSize + 1) / 2;
}

int DanmakuWriter::laneHeight(const DanmakuStyle& style) {
    return style.fontSize + int(std::ceil(style.outline * 2));
}

DanmakuWriter::Written DanmakuWriter::write(const DanmakuComments& comments, const DanmakuStyle& style) {
    Written w;
    const double screen = style.width;
    const int lane = qMax(1, laneHeight(style));
    const int areaHeight = qMax(lane, int(style.height * qBound(0.05, style.area, 1.0)));
    const int lanes = qMax(1, areaHeight / lane);
    QVector<Lane> scroll(lanes), top(lanes), bottom(lanes);
    QStringList blocked;
    for (const QString& word : style.blocked)
        if (!word.trimmed().isEmpty())
            blocked << word.trimmed();

    QVector<int> order(comments.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&comments](int a, int b) { return comments[a].time < comments[b].time; });

    QByteArray out = header(style).toUtf8();
    out.reserve(out.size() + comments.size() * 110);
    for (const int index : qAsConst(order)) {
        const DanmakuComment& c = comments[index];
        if (!std::isfinite(c.time) || c.time < 0 || c.time > kMaxSeconds) {
            ++w.blocked;
            continue;
        }
        // Placed at the time written, so that the file's lanes hold as the player reads them.
        const double at = qRound64(c.time * 100) / 100.0;
        const QString text = drawnText(c.text);
        bool hidden = text.isEmpty();
        for (int i = 0; !hidden && i < blocked.size(); ++i)
            hidden = c.text.contains(blocked[i], Qt::CaseInsensitive);
        if (hidden) {
            ++w.blocked;
            continue;
        }
        const double width = widthOf(text, style.fontSize);
        double end = at + style.fixedSeconds;
        int taken = -1;
        if (c.mode == DanmakuComment::Mode::Scroll) {
            const double speed = (screen + width) / style.scrollSeconds;
            for (int i = 0; i < lanes && taken < 0; ++i)
                if (scrollFits(scroll[i], at, speed, screen, style.scrollSeconds))
                    taken = i;
            if (taken >= 0) {
                scroll[taken] = {true, at, width, speed};
                end = at + style.scrollSeconds;
            }
        } else {
            QVector<Lane>& fixed = c.mode == DanmakuComment::Mode::Top ? top : bottom;
            for (int i = 0; i < lanes && taken < 0; ++i)
                if (!fixed[i].used || at >= fixed[i].start + style.fixedSeconds - 1e-6)
                    taken = i;
            if (taken >= 0)
                fixed[taken] = {true, at, width, 0};
        }
        if (taken < 0) {
            ++w.dropped;
            continue;
        }
        out += "Dialogue: 0,";
        appendTime(out, at);
        out += ',';
        appendTime(out, end);
        out += ",Danmaku,,0,0,0,,{";
        if (c.mode == DanmakuComment::Mode::Scroll) {
            out += "\\move(";
            appendInt(out, style.width);
            out += ',';
            appendInt(out, taken * lane);
            out += ',';
            appendInt(out, -qRound(width));
            out += ',';
            appendInt(out, taken * lane);
            out += ')';
        } else {
            out += c.mode == DanmakuComment::Mode::Top ? "\\an8\\pos(" : "\\an2\\pos(";
            appendInt(out, style.width / 2);
            out += ',';
            appendInt(out, c.mode == DanmakuComment::Mode::Top ? taken * lane : areaHeight - taken * lane);
            out += ')';
        }
        if ((c.colour & 0xFFFFFF) != 0xFFFFFF) {
            out += "\\c";
            appendColour(out, c.colour & 0xFFFFFF);
        }
        out += '}';
        out += text.toUtf8();
        out += '\n';
        ++w.drawn;
    }
    w.ass = std::move(out);
    return w;
}
