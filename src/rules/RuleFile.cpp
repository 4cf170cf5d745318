#include "rules/RuleFile.h"

#include "rules/HtmlPage.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

// Nesting depth of a JSON text, strings skipped; read before parsing so a deep text costs nothing.
int nestingOf(const QByteArray& text) {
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
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Bracket depth of an XPath: libxml2 compiles and evaluates it recursively.
int bracketDepth(const QString& xpath) {
    int depth = 0;
    int deepest = 0;
    for (const QChar c : xpath) {
        if (c == QLatin1Char('(') || c == QLatin1Char('['))
            deepest = std::max(deepest, ++depth);
        else if (c == QLatin1Char(')') || c == QLatin1Char(']'))
            --depth;
    }
    return deepest;
}

bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Header text: every character one that is shown (spaces included), so no control or format
// character rides along.
bool printable(const QString& text) {
    const QVector<uint> points = text.toUcs4();
    return std::all_of(points.begin(), points.end(), [](uint c) { return QChar::isPrint(c); });
}

// A field that must be text when present; numbers are taken in their spelling (some rules write
// "api": 1).
bool textOf(const nlohmann::json& object, const char* key, QString* out, QString* reason) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_string())
        *out = QString::fromStdString(it->get<std::string>());
    else if (it->is_number_integer() || it->is_number_unsigned())
        *out = QString::number(it->get<qint64>());
    else if (it->is_number_float())
        *out = QString::number(it->get<double>());
    else {
        *reason = QStringLiteral("字段 %1 不是文本").arg(QString::fromLatin1(key));
        return false;
    }
    return true;
}

bool flagOf(const nlohmann::json& object, const char* key, bool* out, QString* reason) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_boolean()) {
        *reason = QStringLiteral("字段 %1 不是 true 或 false").arg(QString::fromLatin1(key));
        return false;
    }
    *out = it->get<bool>();
    return true;
}

} // namespace

bool RuleFile::parse(const QByteArray& input, Rule* rule, QString* reason) {
    QString why;
    QString* r = reason ? reason : &why;
    if (input.size() > kMaxBytes) {
        *r = QStringLiteral("规则文本超过 1 MB");
        return false;
    }
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    if (nestingOf(text) > kMaxDepth) {
        *r = QStringLiteral("规则文本嵌套过深");
        return false;
    }
    const nlohmann::json json = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        *r = QStringLiteral("规则不是有效的 JSON");
        return false;
    }
    if (!json.is_object()) {
        *r = QStringLiteral("规则不是 JSON 对象");
        return false;
    }

    Rule out;
    const std::pair<const char*, QString*> texts[] = {
        {"api", &out.api},
        {"type", &out.type},
        {"name", &out.name},
        {"version", &out.version},
        {"baseURL", &out.baseURL},
        {"searchURL", &out.searchURL},
        {"userAgent", &out.userAgent},
        {"referer", &out.referer},
        {"searchList", &out.searchList},
        {"searchName", &out.searchName},
        {"searchResult", &out.searchResult},
        {"chapterRoads", &out.chapterRoads},
        {"chapterResult", &out.chapterResult},
        {"searchImg", &out.searchImg},
        {"encoding", &out.encoding},
    };
    for (const auto& [key, field] : texts)
        if (!textOf(json, key, field, r))
            return false;
    bool legacyParser = false;
    if (!flagOf(json, "usePost", &out.usePost, r) || !flagOf(json, "useLegacyParser", &legacyParser, r))
        return false;

    for (const char* key : {"name", "baseURL", "searchURL", "searchList", "searchName", "searchResult",
                            "chapterRoads", "chapterResult"}) {
        const auto it = std::find_if(std::begin(texts), std::end(texts),
                                     [key](const auto& t) { return qstrcmp(t.first, key) == 0; });
        if (it->second->trimmed().isEmpty()) {
            *r = QStringLiteral("缺少字段 %1").arg(QString::fromLatin1(key));
            return false;
        }
    }

    // A rule without api predates the field; every such rule is api 1.
    if (!out.api.isEmpty()) {
        bool ok = false;
        const qint64 api = out.api.trimmed().toLongLong(&ok);
        if (!ok || api < 0) {
            *r = QStringLiteral("api “%1”不是整数").arg(out.api.left(40));
            return false;
        }
        if (api > kSupportedApi) {
            *r = QStringLiteral("规则的 api 为 %1，本程序只支持到 %2，请更新本程序")
                     .arg(api)
                     .arg(kSupportedApi);
            return false;
        }
    }
    if (!out.type.isEmpty() && out.type != QLatin1String("anime")) {
        *r = QStringLiteral("规则类型“%1”不受支持，只支持 anime").arg(out.type.left(40));
        return false;
    }
    if (legacyParser) {
        *r = QStringLiteral("规则要求旧式解析器（useLegacyParser），本程序只支持 XPath");
        return false;
    }

    out.name = out.name.trimmed();
    if (out.name.size() > 100 || hasControl(out.name)) {
        *r = QStringLiteral("规则名称过长或含有控制字符");
        return false;
    }
    if (!HtmlPage::isWebAddress(out.baseURL)) {
        *r = QStringLiteral("baseURL 不是带主机名的 http(s) 地址");
        return false;
    }
    if (!HtmlPage::isWebAddress(
            QString(out.searchURL).replace(QStringLiteral("@keyword"), QStringLiteral("x")))) {
        *r = QStringLiteral("searchURL 不是带主机名的 http(s) 地址");
        return false;
    }
    if (!printable(out.userAgent) || !printable(out.referer)) {
        *r = QStringLiteral("userAgent 或 referer 含有控制字符或其他不可显示的字符");
        return false;
    }
    // Both reach players and helpers; a value that reads as a switch has no place in a header.
    if (out.userAgent.startsWith(QLatin1Char('-')) || out.referer.startsWith(QLatin1Char('-'))) {
        *r = QStringLiteral("userAgent 或 referer 以“-”开头，像是命令行选项");
        return false;
    }
    if (!out.encoding.isEmpty() && !QTextCodec::codecForName(out.encoding.toLatin1())) {
        *r = QStringLiteral("不认识的编码“%1”").arg(out.encoding.left(40));
        return false;
    }

    const std::pair<const char*, const QString*> paths[] = {
        {"searchList", &out.searchList},       {"searchName", &out.searchName},
        {"searchResult", &out.searchResult},   {"chapterRoads", &out.chapterRoads},
        {"chapterResult", &out.chapterResult}, {"searchImg", &out.searchImg},
    };
    for (const auto& [key, path] : paths) {
        if (path->isEmpty())
            continue;
        if (path->size() > kMaxXPathLength || bracketDepth(*path) > kMaxXPathDepth ||
            !HtmlPage::compiles(HtmlPage::relative(*path))) {
            *r = QStringLiteral("%1 不是有效的 XPath").arg(QString::fromLatin1(key));
            return false;
        }
    }
    if (rule)
        *rule = out;
    return true;
}

bool RuleFile::fromShareText(const QString& input, Rule* rule, QString* reason, QByteArray* json) {
    QString why;
    QString* r = reason ? reason : &why;
    // Base64 makes a text a third longer.
    if (input.size() > kMaxBytes / 3 * 4 + 4096) {
        *r = QStringLiteral("规则文本超过 1 MB");
        return false;
    }
    const QString text = input.trimmed();
    QByteArray bytes;
    if (text.startsWith(QLatin1Char('{'))) {
        bytes = text.toUtf8();
    } else {
        QString body = text;
        // A short tag before the base64, such as "name:" or "scheme://", is no part of it.
        static const QRegularExpression prefix(QStringLiteral("^[A-Za-z][A-Za-z0-9_.-]{0,31}:(//)?"));
        body.remove(prefix);
        body.remove(QRegularExpression(QStringLiteral("\\s")));
        const QByteArray latin = body.toLatin1();
        bool plain = true;
        for (const char c : latin)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' ||
                  c == '-' || c == '_'))
                plain = false;
        const auto decoded = QByteArray::fromBase64Encoding(
            latin, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        const auto decodedUrl = QByteArray::fromBase64Encoding(
            latin, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (plain && decoded)
            bytes = *decoded;
        else if (plain && decodedUrl)
            bytes = *decodedUrl;
        if (bytes.trimmed().isEmpty() || !bytes.trimmed().startsWith('{')) {
            *r = QStringLiteral("既不是规则 JSON，也不是规则的分享文本");
            return false;
        }
    }
    if (!parse(bytes, rule, r))
        return false;
    if (json)
        *json = bytes;
    return true;
}

int RuleFile::compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    // A part is its leading digits without leading zeros, compared as a number written out, so
    // that no length of digits overflows.
    auto part = [](const QStringList& parts, int i) {
        if (i >= parts.size())
            return QString();
        const QString p = parts.at(i).trimmed();
        int end = 0;
        while (end < p.size() && p.at(end) >= QLatin1Char('0') && p.at(end) <= QLatin1Char('9'))
            ++end;
        int start = 0;
        while (start < end && p.at(start) == QLatin1Char('0'))
            ++start;
        return p.mid(start, end - start);
    };
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString x = part(left, i);
        const QString y = part(right, i);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        const int c = QString::compare(x, y);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}
