#include "sources/animedb/SubjectMatch.h"

#include <QRegularExpression>
#include <QSet>

namespace {
int chineseNumber(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok)
        return n;
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    int value = 0;
    int current = 0;
    for (const QChar c : text) {
        if (c == QChar(0x5341)) { // 十
            value += (current == 0 ? 1 : current) * 10;
            current = 0;
        } else if (digits.contains(c)) {
            current = digits.indexOf(c);
        } else if (c == QChar(0x4e24)) { // 两
            current = 2;
        } else {
            return 0;
        }
    }
    return value + current;
}

QSet<QString> bigrams(const QString& s) {
    QSet<QString> grams;
    for (int i = 0; i + 1 < s.size(); ++i)
        grams.insert(s.mid(i, 2));
    return grams;
}
} // namespace

QString SubjectMatch::cleaned(const QString& title) {
    static const QRegularExpression brackets(QStringLiteral("【[^】]*】|\\[[^\\]]*\\]"));
    static const QRegularExpression decoratedParens(
        QStringLiteral("[（(][^）)]*(完结|全集|更新|中字|字幕|高清|蓝光|BD|1080|720|4K|国语|日语|粤语|无修|"
                       "连载|新番)[^）)]*[）)]"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailing(
        QStringLiteral("\\s*(更新至?第?\\s*\\d+\\s*[集话話]|全\\s*\\d+\\s*[集话話]|第\\s*\\d+\\s*[集话話]|"
                       "完结|已完结|连载中|TV版|TV)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QString t = title.left(500);
    t.remove(brackets);
    t.remove(decoratedParens);
    for (int i = 0; i < 3; ++i) {
        const QString before = t;
        t.remove(trailing);
        if (t == before)
            break;
    }
    t = t.simplified();
    return t.isEmpty() ? title.left(500).simplified() : t;
}

QString SubjectMatch::withoutSeason(const QString& title, int* season) {
    static const QRegularExpression chinese(
        QStringLiteral("\\s*第\\s*([0-9一二三四五六七八九十两]+)\\s*[季期部]\\s*$"));
    static const QRegularExpression english(
        QStringLiteral("\\s*(?:season\\s*(\\d+)|(\\d+)(?:st|nd|rd|th)\\s*season|\\bS(\\d+))\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    int number = 1;
    QString base = title;
    if (const auto m = chinese.match(title); m.hasMatch()) {
        number = chineseNumber(m.captured(1));
        base = title.left(m.capturedStart());
    } else if (const auto e = english.match(title); e.hasMatch()) {
        for (int i = 1; i <= 3; ++i)
            if (!e.captured(i).isEmpty())
                number = e.captured(i).toInt();
        base = title.left(e.capturedStart());
    }
    if (season)
        *season = number > 0 ? number : 1;
    base = base.simplified();
    return base.isEmpty() ? title : base;
}

QString SubjectMatch::normalized(const QString& name) {
    const QString folded = name.left(500).normalized(QString::NormalizationForm_KC).toCaseFolded();
    QString out;
    out.reserve(folded.size());
    for (const QChar c : folded)
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

double SubjectMatch::similarity(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return 0;
    if (a == b)
        return 1;
    const QString& shorter = a.size() <= b.size() ? a : b;
    const QString& longer = a.size() <= b.size() ? b : a;
    // A subtitle on one side ("辉夜大小姐想让我告白～天才们的恋爱头脑战～"): the same series.
    // A word or two is no title: "少女" is in half the names.
    if ((shorter.size() >= 4 || shorter.size() * 2 >= longer.size()) && longer.contains(shorter))
        return 0.75 + 0.2 * double(shorter.size()) / longer.size();
    const QSet<QString> x = bigrams(a);
    const QSet<QString> y = bigrams(b);
    if (x.isEmpty() || y.isEmpty())
        return 0;
    const int common = QSet<QString>(x).intersect(y).size();
    return 2.0 * common / (x.size() + y.size());
}

int SubjectMatch::yearIn(const QString& text) {
    static const QRegularExpression year(QStringLiteral("(?<!\\d)(19\\d\\d|20\\d\\d)(?!\\d)"));
    return year.match(text.left(200)).captured(1).toInt();
}

double SubjectMatch::score(const AnimeSubject& subject, const QString& title, int year) {
    int season = 1;
    const QString base = normalized(withoutSeason(cleaned(title), &season));
    double best = 0;
    for (const QString& name : {subject.nameCn, subject.name}) {
        if (name.trimmed().isEmpty())
            continue;
        int theirs = 1;
        double s = similarity(base, normalized(withoutSeason(name, &theirs)));
        // Another season is another series.
        if (theirs != season)
            s -= 0.5;
        best = qMax(best, s);
    }
    if (year > 0 && subject.year() > 0) {
        const int apart = qAbs(year - subject.year());
        best += apart == 0 ? 0.05 : apart == 1 ? 0 : -0.2;
    }
    return best;
}

std::optional<AnimeSubject> SubjectMatch::best(const QVector<AnimeSubject>& subjects, const QString& title,
                                               int year) {
    std::optional<AnimeSubject> chosen;
    double top = kThreshold;
    for (const AnimeSubject& s : subjects) {
        const double value = score(s, title, year);
        if (value >= top && (!chosen || value > top)) {
            top = value;
            chosen = s;
        }
    }
    return chosen;
}
