/*
 * Turns a path such as $.data[*].name into a list of steps and runs those steps over a parsed JSON
 * document. Construction does the parsing and leaves an error text when the path can't be read;
 * evaluation then replaces the current set of values with the next, one step at a time.
 * Single-value lookup is evaluation with a cap of one. Results are pointers into the caller's
 * document, so it must outlive them. Two static helpers turn a matched value into text and measure
 * the nesting of raw JSON.
 */
#include "rules/JsonPath.h"

JsonPath::JsonPath(const QString& text) : m_text(text.trimmed()) {
    const QString& p = m_text;
    if (!p.startsWith(QLatin1Char('$'))) {
        m_error = QStringLiteral("JSONPath 须以 $ 开头：%1").arg(p.left(100));
        return;
    }
    int i = 1;
    const auto fail = [this, &p](int at) {
        // Offsets count from 0 but the message counts from 1: in $.data..x the empty key is found
        // at offset 6 and reported as character 7.
        m_error = QStringLiteral("JSONPath 第 %1 个字符处无法识别：%2").arg(at + 1).arg(p.left(100));
        // Drops the steps already read, so a path that fails halfway doesn't keep a usable-looking
        // prefix.
        m_steps.clear();
    };
    while (i < p.size()) {
        Step step;
        if (p.at(i) == QLatin1Char('.')) {
            int end = i + 1;
            while (end < p.size() && p.at(end) != QLatin1Char('.') && p.at(end) != QLatin1Char('['))
                ++end;
            if (end == i + 1) {
                fail(i);
                return;
            }
            step.key = p.mid(i + 1, end - i - 1).toStdString();
            i = end;
        } else if (p.at(i) == QLatin1Char('[')) {
            // The first ] closes the bracket even inside quotes, so a quoted key may contain dots
            // but not a ].
            const int close = p.indexOf(QLatin1Char(']'), i);
            if (close < 0) {
                fail(i);
                return;
            }
            const QString inside = p.mid(i + 1, close - i - 1).trimmed();
            if (inside == QLatin1String("*")) {
                step.kind = Step::All;
            } else if (inside.size() >= 2 &&
                       (inside.startsWith(QLatin1Char('\'')) || inside.startsWith(QLatin1Char('"'))) &&
                       inside.endsWith(inside.at(0))) {
                step.key = inside.mid(1, inside.size() - 2).toStdString();
            } else {
                bool ok = false;
                const uint n = inside.toUInt(&ok);
                // [-1] fails the unsigned conversion, and [+1] is refused by the explicit sign
                // test.
                if (!ok || inside.startsWith(QLatin1Char('+'))) {
                    fail(i);
                    return;
                }
                step.kind = Step::Index;
                step.index = n;
            }
            i = close + 1;
        } else {
            fail(i);
            return;
        }
        m_steps.append(step);
    }
}

JsonPath::Matches JsonPath::evaluate(const nlohmann::ordered_json& start, int cap) const {
    Matches out;
    if (!isValid())
        return out;
    // Breadth first, one step at a time: every value is visited at most once per step, and the
    // values of a step lie in disjoint subtrees, so no path costs more than the document.
    QVector<const nlohmann::ordered_json*> current{&start};
    // A bare $ has no steps, so the loop is skipped and the start value itself is the match.
    for (int s = 0; s < m_steps.size(); ++s) {
        const Step& step = m_steps.at(s);
        const bool last = s == m_steps.size() - 1;
        QVector<const nlohmann::ordered_json*> next;
        const auto add = [&](const nlohmann::ordered_json* value) {
            // Only the last step is capped, since earlier values may lead nowhere: with cap 1,
            // $[*].name on [{}, {"name":"x"}] must get past the empty object to find x. The flag
            // is set only when a further match turns up, so exactly cap matches don't count as
            // capped.
            if (last && next.size() >= cap) {
                out.capped = true;
                return false;
            }
            next.append(value);
            return true;
        };
        for (const nlohmann::ordered_json* value : current) {
            bool more = true;
            switch (step.kind) {
            case Step::Key:
                // A missing key, an index past the end or a value of the wrong type adds no match
                // and raises no error.
                if (value->is_object()) {
                    const auto it = value->find(step.key);
                    if (it != value->end())
                        more = add(&*it);
                }
                break;
            case Step::Index:
                if (value->is_array() && step.index < value->size())
                    more = add(&(*value)[step.index]);
                break;
            case Step::All:
                if (value->is_array() || value->is_object())
                    for (auto it = value->begin(); it != value->end() && more; ++it)
                        more = add(&*it);
                break;
            }
            if (!more)
                break;
        }
        current.swap(next);
    }
    out.values = current;
    return out;
}

// Null means nothing matched; a JSON null that matched comes back as a valid pointer.
const nlohmann::ordered_json* JsonPath::first(const nlohmann::ordered_json& start) const {
    const Matches m = evaluate(start, 1);
    return m.values.isEmpty() ? nullptr : m.values.first();
}

QString JsonPath::textOf(const nlohmann::ordered_json* value) {
    if (!value)
        return QString();
    if (value->is_string())
        return QString::fromStdString(value->get_ref<const std::string&>());
    // Numbers keep their JSON spelling, so 12 gives "12". Booleans, nulls, objects and arrays fall
    // through to an empty string, as does a null pointer.
    if (value->is_number())
        return QString::fromStdString(value->dump());
    return QString();
}

// Scans bytes without building a tree: {"a":[1]} gives 2. Brackets inside strings don't count, and
// the escape flag keeps \" from ending a string early.
int JsonPath::nestingOf(const QByteArray& text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stops at the first bracket beyond the limit, so for a limit of 256 the result is at
            // most 257 and means "too deep", not the true depth.
            if (deepest > limit)
                return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}
