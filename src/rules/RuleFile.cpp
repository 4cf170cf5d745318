#include "rules/RuleFile.h"

#include "base/TextUtil.h"
#include "rules/HtmlPage.h"
#include "rules/RuleVerification.h"
#include "rules/JsonApi.h"
#include "rules/JsonPath.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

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

// Header text: every character one that is shown (spaces included), so no control or format
// character rides along.
bool printable(const QString& text) {
    const QVector<uint> points = text.toUcs4();
    return std::all_of(points.begin(), points.end(), [](uint c) { return QChar::isPrint(c); });
}

// A field that must be text when present; numbers are taken in their spelling (some rules write
// "api": 1).
bool textOf(const nlohmann::ordered_json& object, const char* key, QString* out, QString* reason) {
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

// A switch: true or false, also as the text or number some rules write.
bool flagOf(const nlohmann::ordered_json& object, const char* key, bool* out, QString* reason) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_boolean()) {
        *out = it->get<bool>();
        return true;
    }
    if (it->is_number_integer() || it->is_number_unsigned()) {
        *out = it->get<qint64>() != 0;
        return true;
    }
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text == "true" || text == "false" || text == "1" || text == "0" || text.empty()) {
            *out = text == "true" || text == "1";
            return true;
        }
    }
    *reason = QStringLiteral("字段 %1 不是 true 或 false").arg(QString::fromLatin1(key));
    return false;
}

// antiCrawlerConfig: its expressions are checked only when it is on, as only then are they used.
bool antiCrawlerOf(const nlohmann::json& config, Rule* rule, QString* reason) {
    QString type;
    QString detectType;
    if (!flagOf(config, "enabled", &rule->antiCrawler, reason) ||
        !textOf(config, "captchaType", &type, reason) ||
        !textOf(config, "captchaImage", &rule->captchaImage, reason) ||
        !textOf(config, "captchaInput", &rule->captchaInput, reason) ||
        !textOf(config, "captchaButton", &rule->captchaButton, reason) ||
        !textOf(config, "captchaDetectType", &detectType, reason) ||
        !textOf(config, "captchaDetectValue", &rule->captchaDetectValue, reason))
        return false;
    rule->captchaType = type.trimmed().toInt();
    rule->captchaDetectType = detectType.trimmed().toInt();
    if (!rule->antiCrawler)
        return true;
    for (const auto& [key, xpath] :
         {std::pair<const char*, const QString*>{"captchaImage", &rule->captchaImage},
          {"captchaInput", &rule->captchaInput},
          {"captchaButton", &rule->captchaButton}})
        if (!xpath->trimmed().isEmpty() && !HtmlPage::compiles(*xpath)) {
            *reason =
                QStringLiteral("antiCrawlerConfig 的 %1 不是有效的 XPath").arg(QString::fromLatin1(key));
            return false;
        }
    const QString& detect = rule->captchaDetectValue;
    if (!detect.isEmpty() && rule->captchaDetectType == 1 && !HtmlPage::compiles(detect)) {
        *reason = QStringLiteral("antiCrawlerConfig 的 captchaDetectValue 不是有效的 XPath");
        return false;
    }
    if (!detect.isEmpty() && rule->captchaDetectType == 3 && !QRegularExpression(detect).isValid()) {
        *reason = QStringLiteral("antiCrawlerConfig 的 captchaDetectValue 不是有效的正则表达式");
        return false;
    }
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
    if (JsonPath::nestingOf(text, kMaxDepth) > kMaxDepth) {
        *r = QStringLiteral("规则文本嵌套过深");
        return false;
    }
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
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
    if (!flagOf(json, "usePost", &out.usePost, r) || !flagOf(json, "useLegacyParser", &out.legacyParser, r) ||
        !flagOf(json, "adBlocker", &out.adBlocker, r) || !flagOf(json, "deprecated", &out.deprecated, r) ||
        !textOf(json, "searchMode", &out.searchMode, r) || !textOf(json, "chapterMode", &out.chapterMode, r))
        return false;
    const auto antiCrawler = json.find("antiCrawlerConfig");
    if (antiCrawler != json.end() && antiCrawler->is_object() && !antiCrawlerOf(*antiCrawler, &out, r))
        return false;

    // A JSON source's requests and paths are checked as the rest: an unusable one refuses the rule.
    const auto configOf = [&json](const char* key) {
        const auto it = json.find(key);
        return it == json.end() ? QByteArray("null") : QByteArray::fromStdString(it->dump());
    };
    if (out.searchByApi() &&
        !JsonApi::searchConfig(out.searchApiConfig = configOf("searchApiConfig"), nullptr, r))
        return false;
    if (out.chaptersByApi() &&
        !JsonApi::chaptersConfig(out.chapterApiConfig = configOf("chapterApiConfig"), nullptr, r))
        return false;

    // A missing api predates the field: such a rule is level 1.
    if (!out.api.trimmed().isEmpty()) {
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
        out.apiLevel = int(std::max<qint64>(api, 1));
    }

    // A source read through a JSON API has no pages to read: its XPath fields may stay empty.
    QList<const char*> required{"name", "baseURL"};
    if (!out.searchByApi())
        required << "searchURL"
                 << "searchList";
    if (!out.chaptersByApi())
        required << "chapterRoads"
                 << "chapterResult";
    for (const char* key : required) {
        const auto it = std::find_if(std::begin(texts), std::end(texts),
                                     [key](const auto& t) { return qstrcmp(t.first, key) == 0; });
        if (it->second->trimmed().isEmpty()) {
            *r = QStringLiteral("缺少字段 %1").arg(QString::fromLatin1(key));
            return false;
        }
    }

    out.name = out.name.trimmed();
    if (out.name.size() > 100 || TextUtil::hasControl(out.name)) {
        *r = QStringLiteral("规则名称过长或含有控制字符");
        return false;
    }
    if (!HtmlPage::isWebAddress(out.baseURL)) {
        *r = QStringLiteral("baseURL 不是带主机名的 http(s) 地址");
        return false;
    }
    if (!(out.searchByApi() && out.searchURL.trimmed().isEmpty()) &&
        !HtmlPage::isWebAddress(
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
        // An empty name or link expression reads the result node itself.
        if (path->trimmed().isEmpty())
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

QString RuleFile::displayName(const Rule& rule) {
    return rule.deprecated ? rule.name + QStringLiteral("（已停用）") : rule.name;
}

QStringList RuleFile::features(const Rule& rule) {
    QStringList out;
    out << QStringLiteral("api 级别：%1").arg(rule.apiLevel);
    if (rule.usePost)
        out << QStringLiteral("级别 2：usePost，搜索以 POST 表单发送");
    if (!rule.referer.isEmpty())
        out << QStringLiteral("级别 3：referer，随视频地址交给播放器和下载");
    if (rule.legacyParser)
        out << QStringLiteral(
            "级别 3：useLegacyParser，也从 iframe 地址的参数中找视频（本程序对每条规则都这样找）");
    if (rule.adBlocker)
        out << QStringLiteral("级别 5：adBlocker，去除视频流中插入的广告");
    if (rule.antiCrawler) {
        const QString kinds[] = {QStringLiteral("验证码图片"), QStringLiteral("点击按钮"),
                                 QStringLiteral("规则自带脚本")};
        const QString kind = rule.captchaType >= 1 && rule.captchaType <= 3
                                 ? QStringLiteral("（%1）").arg(kinds[rule.captchaType - 1])
                                 : QString();
        out << QStringLiteral("级别 6、7：antiCrawlerConfig，搜索前可能需要验证") + kind;
        const QString unsupported = RuleVerification::unsupported(rule);
        if (!unsupported.isEmpty())
            out << QStringLiteral("缺少：") + unsupported;
    }
    if (rule.searchByApi() || rule.chaptersByApi())
        out << QStringLiteral("级别 8：searchMode / chapterMode 为 api，从 JSON 接口读取");
    if (rule.deprecated)
        out << QStringLiteral("已停用（deprecated）：规则仓库已不再维护这条规则");
    for (const QString& missing : {missingForSearch(rule), missingForChapters(rule)})
        if (!missing.isEmpty() && !out.contains(QStringLiteral("缺少：") + missing))
            out << QStringLiteral("缺少：") + missing;
    return out;
}

QString RuleFile::missingForSearch(const Rule&) {
    return QString();
}

QString RuleFile::missingForChapters(const Rule&) {
    return QString();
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
    // Equal as numbers: versions that are not only dotted numbers ("1.0-beta", "b") differ as text.
    static const QRegularExpression numbers(QStringLiteral("^\\d+(\\.\\d+)*$"));
    if (numbers.match(a.trimmed()).hasMatch() && numbers.match(b.trimmed()).hasMatch())
        return 0;
    const int c = QString::compare(a.trimmed(), b.trimmed());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
