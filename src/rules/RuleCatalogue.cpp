#include "rules/RuleCatalogue.h"

#include "base/TextUtil.h"

#include <QSet>
#include <nlohmann/json.hpp>

namespace {

QString shown(const QString& text) {
    return TextUtil::elide(text, 80);
}

// The spelling of a text field, a number taken as written; empty with *odd set for anything else.
QString textOf(const nlohmann::json& value, bool* odd) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return QString::number(value.get<qint64>());
    if (value.is_number_float())
        return QString::number(value.get<double>());
    *odd = true;
    return QString();
}

// Why entry cannot be listed, or the empty text with *out filled.
QString readEntry(const nlohmann::json& entry, CatalogueEntry* out) {
    if (!entry.is_object())
        return QStringLiteral("不是 JSON 对象");
    const auto name = entry.find("name");
    const auto version = entry.find("version");
    if (name == entry.end() || name->is_null())
        return QStringLiteral("缺少 name");
    if (version == entry.end() || version->is_null())
        return QStringLiteral("缺少 version");
    bool odd = false;
    out->name = textOf(*name, &odd).trimmed();
    if (odd || !name->is_string())
        return QStringLiteral("name 不是文本");
    out->version = textOf(*version, &odd).trimmed();
    if (odd)
        return QStringLiteral("version 不是文本");
    if (out->name.isEmpty())
        return QStringLiteral("name 为空");
    if (out->name.size() > 100 || !RuleCatalogue::safeName(out->name))
        return QStringLiteral("名称“%1”不能用作文件名（过长，或含有“/”“..”或控制字符）")
            .arg(shown(out->name));
    if (out->version.isEmpty() || out->version.size() > 40)
        return QStringLiteral("version 为空或过长");
    for (const auto& [key, field] : {std::pair{"useNativePlayer", &out->useNativePlayer},
                                     std::pair{"antiCrawlerEnabled", &out->antiCrawlerEnabled}}) {
        const auto it = entry.find(key);
        if (it == entry.end() || it->is_null())
            continue;
        if (!it->is_boolean())
            return QStringLiteral("%1 不是 true 或 false").arg(QLatin1String(key));
        *field = it->get<bool>();
    }
    if (const auto it = entry.find("author"); it != entry.end() && !it->is_null()) {
        if (!it->is_string())
            return QStringLiteral("author 不是文本");
        out->author = QString::fromStdString(it->get<std::string>());
    }
    if (const auto it = entry.find("lastUpdate"); it != entry.end() && !it->is_null()) {
        // Milliseconds up to the year 9999: anything else is no date.
        constexpr qint64 kLatest = 253402300799999LL;
        if (!(it->is_number_integer() || it->is_number_unsigned()) || it->get<qint64>() < 0 ||
            it->get<qint64>() > kLatest)
            return QStringLiteral("lastUpdate 不是毫秒时间");
        out->lastUpdate = it->get<qint64>();
    }
    return QString();
}

} // namespace

bool RuleCatalogue::safeName(const QString& name) {
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            return false;
    return true;
}

bool RuleCatalogue::parse(const QByteArray& text, QList<CatalogueEntry>* entries, QStringList* skipped,
                          QString* reason) {
    QString why;
    QString* r = reason ? reason : &why;
    entries->clear();
    if (text.size() > kMaxBytes) {
        *r = QStringLiteral("规则仓库目录超过 1 MB");
        return false;
    }
    // Entries are one level deep: a deeper text is no catalogue, and its parse is stopped early.
    constexpr int kMaxDepth = 4;
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t depth = [&tooDeep](int d, nlohmann::json::parse_event_t,
                                                               nlohmann::json&) {
        tooDeep = tooDeep || d > kMaxDepth;
        return !tooDeep;
    };
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const nlohmann::json json = nlohmann::json::parse(body.constBegin(), body.constEnd(), depth, false);
    if (tooDeep) {
        *r = QStringLiteral("规则仓库目录嵌套过深，不是规则目录");
        return false;
    }
    if (json.is_discarded()) {
        *r = QStringLiteral("规则仓库目录不是有效的 JSON");
        return false;
    }
    if (!json.is_array()) {
        *r = QStringLiteral("规则仓库目录不是 JSON 数组");
        return false;
    }
    if (json.size() > std::size_t(kMaxEntries)) {
        *r = QStringLiteral("规则仓库目录有 %1 条，超过 %2 条的上限").arg(json.size()).arg(kMaxEntries);
        return false;
    }
    QSet<QString> seen;
    int place = 0;
    for (const nlohmann::json& item : json) {
        ++place;
        CatalogueEntry entry;
        QString problem = readEntry(item, &entry);
        if (problem.isEmpty() && seen.contains(entry.name))
            problem = QStringLiteral("与前面的条目“%1”同名").arg(shown(entry.name));
        if (!problem.isEmpty()) {
            if (skipped)
                *skipped << QStringLiteral("目录第 %1 条有误，已略过：%2").arg(place).arg(problem);
            continue;
        }
        seen.insert(entry.name);
        entries->append(entry);
    }
    return true;
}
