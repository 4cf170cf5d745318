#include "rules/JsonApi.h"

#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "base/TextUtil.h"
#include "rules/HtmlPage.h"
#include "rules/JsonPath.h"

#include <QRegularExpression>
#include <QUrl>

using Json = nlohmann::ordered_json;

namespace {

// "@name" where no letter or digit comes before the "@" (so an e-mail address is no template).
const QRegularExpression& templatePattern() {
    static const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9_])@([A-Za-z_][A-Za-z0-9_]*)"));
    return re;
}

const QStringList& pageTemplates() {
    static const QStringList names{QStringLiteral("source"),       QStringLiteral("episodeUrl"),
                                   QStringLiteral("roadIndex"),    QStringLiteral("roadNumber"),
                                   QStringLiteral("episodeIndex"), QStringLiteral("episodeNumber")};
    return names;
}

// Every template in text must be one of known.
bool templatesKnown(const QString& text, const QStringList& known, const QString& where, QString* reason) {
    auto it = templatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!known.contains(name)) {
            *reason = QStringLiteral("%1 中有未知的模板 @%2").arg(where, name.left(40));
            return false;
        }
    }
    return true;
}

bool bodyTemplatesKnown(const Json& value, const QStringList& known, const QString& where, QString* reason) {
    if (value.is_string())
        return templatesKnown(QString::fromStdString(value.get<std::string>()), known, where, reason);
    if (value.is_structured())
        for (const auto& item : value)
            if (!bodyTemplatesKnown(item, known, where, reason))
                return false;
    return true;
}

// A value that is exactly a template becomes the value; templates inside a longer text are replaced
// as text, percent-encoded where the text goes into an address.
QString fill(const QString& text, const JsonApi::Values& values, bool encode) {
    const QRegularExpressionMatch whole = templatePattern().match(text);
    if (whole.hasMatch() && whole.capturedStart() == 0 && whole.capturedLength() == text.size() &&
        values.contains(whole.captured(1)))
        return values.value(whole.captured(1));
    QString out;
    int at = 0;
    auto it = templatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!values.contains(m.captured(1)))
            continue;
        const QString value = values.value(m.captured(1));
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += encode ? QString::fromLatin1(QUrl::toPercentEncoding(value)) : value;
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

Json fillBody(const Json& value, const JsonApi::Values& values) {
    if (value.is_string())
        return fill(QString::fromStdString(value.get<std::string>()), values, false).toStdString();
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(fillBody(item, values));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            out[key] = fillBody(item, values);
        return out;
    }
    return value;
}

// A scalar of a config as text: strings as written, numbers and switches in their JSON spelling.
bool scalarText(const Json& value, QString* out) {
    if (value.is_string())
        *out = QString::fromStdString(value.get<std::string>());
    else if (value.is_number() || value.is_boolean())
        *out = QString::fromStdString(value.dump());
    else if (value.is_null())
        out->clear();
    else
        return false;
    return true;
}

bool textField(const Json& object, const char* key, QString* out, const QString& where, QString* reason) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!scalarText(*it, out)) {
        *reason = QStringLiteral("%1.%2 不是文本").arg(where, QString::fromLatin1(key));
        return false;
    }
    return true;
}

bool pairsField(const Json& object, const char* key, JsonApi::Pairs* out, const QString& where,
                QString* reason) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_object()) {
        *reason = QStringLiteral("%1.%2 不是对象").arg(where, QString::fromLatin1(key));
        return false;
    }
    for (const auto& [name, value] : it->items()) {
        QString text;
        if (!scalarText(value, &text)) {
            *reason = QStringLiteral("%1.%2.%3 不是文本")
                          .arg(where, QString::fromLatin1(key), QString::fromStdString(name).left(40));
            return false;
        }
        out->append({QString::fromStdString(name), text});
    }
    return true;
}

// A path field: valid when present; absent keeps the default.
bool pathField(const Json& object, const char* key, QString* out, const QString& where, QString* reason) {
    if (!textField(object, key, out, where, reason))
        return false;
    *out = out->trimmed();
    if (out->isEmpty())
        return true;
    const JsonPath path(*out);
    if (!path.isValid()) {
        *reason = QStringLiteral("%1.%2：%3").arg(where, QString::fromLatin1(key), path.error());
        return false;
    }
    return true;
}

// An address of the rule: http(s) when it names a scheme, else resolved against baseURL later.
bool addressAllowed(const QString& url) {
    static const QRegularExpression scheme(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = scheme.match(url);
    if (!m.hasMatch())
        return true;
    const QString name = m.captured(1).toLower();
    return name == QLatin1String("http") || name == QLatin1String("https");
}

bool readRequest(const Json& config, const QString& where, const QStringList& known, JsonApi::Request* out,
                 QString* reason) {
    const auto it = config.find("request");
    if (it == config.end() || !it->is_object()) {
        *reason = QStringLiteral("%1 缺少 request 对象").arg(where);
        return false;
    }
    const Json& r = *it;
    const QString at = where + QStringLiteral(".request");
    if (!textField(r, "method", &out->method, at, reason) || !textField(r, "url", &out->url, at, reason) ||
        !textField(r, "bodyType", &out->bodyType, at, reason) ||
        !pairsField(r, "query", &out->query, at, reason) ||
        !pairsField(r, "headers", &out->headers, at, reason))
        return false;
    out->method = out->method.trimmed().toUpper();
    if (out->method.isEmpty())
        out->method = QStringLiteral("GET");
    if (out->method != QLatin1String("GET") && out->method != QLatin1String("POST")) {
        *reason = QStringLiteral("%1.method 只能是 GET 或 POST").arg(at);
        return false;
    }
    out->url = out->url.trimmed();
    if (out->url.isEmpty() || !addressAllowed(out->url) || TextUtil::hasControl(out->url)) {
        *reason = QStringLiteral("%1.url 不是 http(s) 地址").arg(at);
        return false;
    }
    const auto body = r.find("body");
    if (body != r.end() && !body->is_null())
        out->body = *body;
    out->bodyType = out->bodyType.trimmed().toLower();
    if (out->bodyType.isEmpty())
        out->bodyType = out->body.is_null() ? QStringLiteral("none") : QStringLiteral("json");
    if (out->bodyType != QLatin1String("none") && out->bodyType != QLatin1String("json") &&
        out->bodyType != QLatin1String("form")) {
        *reason = QStringLiteral("%1.bodyType 只能是 none、json 或 form").arg(at);
        return false;
    }
    if (out->bodyType == QLatin1String("form") && !out->body.is_object()) {
        *reason = QStringLiteral("%1.body 在 bodyType 为 form 时须是对象").arg(at);
        return false;
    }
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    for (const auto& [name, value] : out->headers) {
        if (!token.match(name).hasMatch() || TextUtil::hasControl(value)) {
            *reason = QStringLiteral("%1.headers 中的“%2”不是有效的请求头").arg(at, name.left(40));
            return false;
        }
        // Fields that frame the request or carry the user's own state are ours to set: cookies come
        // only from the rule's kept verification.
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("content-length") ||
            lower == QLatin1String("transfer-encoding") || lower == QLatin1String("connection") ||
            lower == QLatin1String("cookie") || lower.startsWith(QLatin1String("proxy-"))) {
            *reason = QStringLiteral("%1.headers 不能设置“%2”").arg(at, name);
            return false;
        }
        if (!templatesKnown(value, known, at + QStringLiteral(".headers"), reason))
            return false;
    }
    if (!templatesKnown(out->url, known, at + QStringLiteral(".url"), reason) ||
        !bodyTemplatesKnown(out->body, known, at + QStringLiteral(".body"), reason))
        return false;
    for (const auto& pair : out->query)
        if (!templatesKnown(pair.second, known, at + QStringLiteral(".query"), reason))
            return false;
    return true;
}

Json configOf(const QByteArray& text) {
    return Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
}

// A link the rule means: resolved against baseURL, http(s) only.
QString linkFor(const QString& base, const QString& value) {
    return HtmlPage::resolveLink(base, value);
}

void sayMatches(QStringList* steps, const char* key, const JsonPath& path, const JsonPath::Matches& m,
                int cap) {
    *steps << QStringLiteral("%1 %2：匹配 %3 项%4")
                  .arg(QString::fromLatin1(key), path.text())
                  .arg(m.values.size())
                  .arg(m.capped ? QStringLiteral("（超过 %1 项，其余未读）").arg(cap) : QString());
}

// Left-out items are said one by one up to a limit, then counted.
class Skips {
public:
    explicit Skips(QStringList* lines) : m_lines(lines) {}
    void finish() {
        if (m_more > 0)
            *m_lines << QStringLiteral("另有 %1 项未列出").arg(m_more);
        m_more = 0;
    }
    void add(const QString& line) {
        if (m_said < JsonApi::kMaxSkippedLines) {
            *m_lines << line;
            ++m_said;
        } else {
            ++m_more;
        }
    }

private:
    QStringList* m_lines;
    int m_said = 0;
    int m_more = 0;
};

} // namespace

bool JsonApi::searchConfig(const QByteArray& text, Search* out, QString* reason) {
    const Json config = configOf(text);
    const QString where = QStringLiteral("searchApiConfig");
    if (!config.is_object()) {
        *reason = QStringLiteral("缺少 searchApiConfig 对象");
        return false;
    }
    Search s;
    if (!readRequest(config, where, {QStringLiteral("keyword")}, &s.request, reason) ||
        !pathField(config, "listPath", &s.listPath, where, reason) ||
        !pathField(config, "namePath", &s.namePath, where, reason) ||
        !pathField(config, "sourcePath", &s.sourcePath, where, reason))
        return false;
    if (s.listPath.isEmpty())
        s.listPath = QStringLiteral("$.data[*]");
    if (out)
        *out = s;
    return true;
}

bool JsonApi::chaptersConfig(const QByteArray& text, Chapters* out, QString* reason) {
    const Json config = configOf(text);
    const QString where = QStringLiteral("chapterApiConfig");
    if (!config.is_object()) {
        *reason = QStringLiteral("缺少 chapterApiConfig 对象");
        return false;
    }
    Chapters c;
    QString format;
    if (!readRequest(config, where, {QStringLiteral("source")}, &c.request, reason) ||
        !textField(config, "format", &format, where, reason))
        return false;
    format = format.trimmed().toLower();
    if (!format.isEmpty() && format != QLatin1String("nested") && format != QLatin1String("delimited")) {
        *reason = QStringLiteral("chapterApiConfig.format 只能是 nested 或 delimited");
        return false;
    }
    c.delimited = format == QLatin1String("delimited");
    const std::pair<const char*, QString*> paths[] = {{"roadsPath", &c.roadsPath},
                                                      {"roadNamePath", &c.roadNamePath},
                                                      {"episodesPath", &c.episodesPath},
                                                      {"episodeNamePath", &c.episodeNamePath},
                                                      {"episodeUrlPath", &c.episodeUrlPath},
                                                      {"roadNamesPath", &c.roadNamesPath},
                                                      {"roadEpisodesPath", &c.roadEpisodesPath}};
    for (const auto& [key, path] : paths)
        if (!pathField(config, key, path, where, reason))
            return false;
    if (!c.delimited && c.episodesPath.isEmpty()) {
        *reason = QStringLiteral("chapterApiConfig 缺少 episodesPath");
        return false;
    }
    if (c.delimited && c.roadEpisodesPath.isEmpty()) {
        *reason = QStringLiteral("chapterApiConfig 缺少 roadEpisodesPath");
        return false;
    }

    if (!pairsField(config, "variables", &c.variables, where, reason))
        return false;
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QStringList known = pageTemplates();
    for (const auto& [name, path] : c.variables) {
        if (!identifier.match(name).hasMatch() || known.contains(name)) {
            *reason = QStringLiteral("chapterApiConfig.variables 中的名称“%1”无效或与内置模板重名")
                          .arg(name.left(40));
            return false;
        }
        if (!JsonPath(path).isValid()) {
            *reason = QStringLiteral("chapterApiConfig.variables.%1：%2").arg(name, JsonPath(path).error());
            return false;
        }
        known << name;
    }

    const auto page = config.find("episodePage");
    if (page != config.end() && !page->is_null()) {
        if (!page->is_object()) {
            *reason = QStringLiteral("chapterApiConfig.episodePage 不是对象");
            return false;
        }
        const QString at = where + QStringLiteral(".episodePage");
        if (!textField(*page, "url", &c.pageUrl, at, reason) ||
            !pairsField(*page, "query", &c.pageQuery, at, reason))
            return false;
        c.pageUrl = c.pageUrl.trimmed();
        if (c.pageUrl.isEmpty() || !addressAllowed(c.pageUrl) || TextUtil::hasControl(c.pageUrl)) {
            *reason = QStringLiteral("%1.url 不是 http(s) 地址").arg(at);
            return false;
        }
        if (!templatesKnown(c.pageUrl, known, at + QStringLiteral(".url"), reason))
            return false;
        for (const auto& pair : c.pageQuery)
            if (!templatesKnown(pair.second, known, at + QStringLiteral(".query"), reason))
                return false;
        c.episodePage = true;
    }
    const QString& addressPath = c.delimited ? c.roadEpisodesPath : c.episodeUrlPath;
    if (!c.episodePage && addressPath.isEmpty()) {
        *reason = QStringLiteral("chapterApiConfig 既没有 episodeUrlPath 也没有 episodePage，剧集没有地址");
        return false;
    }
    if (out)
        *out = c;
    return true;
}

JsonApi::Built JsonApi::build(const Request& request, const Values& values, const QString& base) {
    Built out;
    QString address = HtmlPage::resolveLink(base, fill(request.url, values, true));
    if (!HtmlPage::isWebAddress(address))
        throw Failure(
            QStringLiteral("接口地址不是 http(s) 地址：%1").arg(fill(request.url, values, true).left(200)));
    QStringList query;
    for (const auto& [name, value] : request.query)
        query << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                     QUrl::toPercentEncoding(fill(value, values, false)));
    if (!query.isEmpty())
        address += (address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
                   query.join(QLatin1Char('&'));
    out.url = address;
    for (const auto& [name, value] : request.headers) {
        const QString filled = fill(value, values, false);
        // The search word is the user's, but no line break may ride into a header.
        if (TextUtil::hasControl(filled))
            throw Failure(QStringLiteral("请求头 %1 含有控制字符").arg(name));
        out.headers.append({name.toLatin1(), filled.toUtf8()});
    }
    out.post = request.method == QLatin1String("POST");
    if (!out.post || request.bodyType == QLatin1String("none"))
        return out;
    QByteArray type;
    if (request.bodyType == QLatin1String("form")) {
        QList<QByteArray> fields;
        for (const auto& [key, value] : request.body.items()) {
            QString text;
            scalarText(fillBody(value, values), &text);
            fields << HttpClient::formEncode(QString::fromStdString(key)) + '=' +
                          HttpClient::formEncode(text);
        }
        out.body = fields.join('&');
        type = "application/x-www-form-urlencoded";
    } else {
        out.body = QByteArray::fromStdString(fillBody(request.body, values).dump());
        type = "application/json";
    }
    const bool typed = std::any_of(out.headers.cbegin(), out.headers.cend(), [](const auto& h) {
        return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    });
    if (!typed)
        out.headers.append({QByteArrayLiteral("Content-Type"), type});
    return out;
}

nlohmann::ordered_json JsonApi::parseReply(const QByteArray& input) {
    if (input.size() > kMaxReplyBytes)
        throw Failure(QStringLiteral("接口回复超过 %1 MB").arg(kMaxReplyBytes / (1024 * 1024)));
    QByteArray reply = input;
    if (reply.startsWith("\xEF\xBB\xBF"))
        reply.remove(0, 3);
    // The parser builds without recursion, but a deep reply is no API's: refused before parsing.
    if (JsonPath::nestingOf(reply, kMaxDepth) > kMaxDepth)
        throw Failure(QStringLiteral("接口回复嵌套超过 %1 层").arg(kMaxDepth));
    const Json json = Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    if (json.is_discarded())
        throw Failure(QStringLiteral("接口回复不是有效的 JSON（%1 字节，开头：%2）")
                          .arg(input.size())
                          .arg(QString::fromUtf8(input.left(60)).simplified()));
    return json;
}

JsonApi::SearchRead JsonApi::readSearch(const Search& search, const QByteArray& reply, bool sourceIsLink,
                                        const QString& base) {
    const Json root = parseReply(reply);
    SearchRead out;
    const JsonPath list(search.listPath);
    const JsonPath name(search.namePath.isEmpty() ? QStringLiteral("$") : search.namePath);
    const JsonPath source(search.sourcePath.isEmpty() ? QStringLiteral("$") : search.sourcePath);
    const JsonPath::Matches items = list.evaluate(root, HtmlPage::kMaxResults);
    sayMatches(&out.steps, "listPath", list, items, HtmlPage::kMaxResults);
    {
        Skips skips(&out.skipped);
        for (int i = 0; i < items.values.size(); ++i) {
            const Json& item = *items.values.at(i);
            const QString title = JsonPath::textOf(name.first(item)).simplified();
            const QString value = JsonPath::textOf(source.first(item)).trimmed();
            if (title.isEmpty()) {
                skips.add(QStringLiteral("第 %1 项：namePath %2 没有匹配到文本").arg(i + 1).arg(name.text()));
                continue;
            }
            if (value.isEmpty()) {
                skips.add(
                    QStringLiteral("第 %1 项：sourcePath %2 没有匹配到文本").arg(i + 1).arg(source.text()));
                continue;
            }
            const QString url = sourceIsLink ? linkFor(base, value) : value;
            if (url.isEmpty()) {
                skips.add(
                    QStringLiteral("第 %1 项：链接不是 http(s) 地址：%2").arg(i + 1).arg(value.left(200)));
                continue;
            }
            out.hits.append({title, url, QString()});
        }
        skips.finish();
    }
    if (items.capped)
        out.skipped.append(QStringLiteral("结果超过 %1 项，其余未读").arg(HtmlPage::kMaxResults));
    return out;
}

JsonApi::RoadsRead JsonApi::readRoads(const Chapters& chapters, const QByteArray& reply,
                                      const QString& source, const QString& base) {
    const Json root = parseReply(reply);
    RoadsRead out;
    Values values{{QStringLiteral("source"), source}};
    for (const auto& [name, text] : chapters.variables) {
        const JsonPath path(text);
        const QString value = JsonPath::textOf(path.first(root));
        if (value.isEmpty())
            throw Failure(
                QStringLiteral("变量 %1（%2）在剧集接口的回复中没有匹配到文本").arg(name, path.text()));
        values.insert(name, value);
        out.steps << QStringLiteral("变量 %1 = %2").arg(name, value.left(200));
    }

    Skips skips(&out.steps);
    // One road's episodes, each (name, address value) as the reply gives them.
    const auto addRoad = [&](int roadIndex, const QString& roadName,
                             const QList<QPair<QString, QString>>& items) {
        EpisodeTable table;
        for (int e = 0; e < items.size(); ++e) {
            const QString& value = items.at(e).second;
            QString link;
            if (chapters.episodePage) {
                Values page = values;
                page.insert(QStringLiteral("episodeUrl"), value);
                page.insert(QStringLiteral("roadIndex"), QString::number(roadIndex));
                page.insert(QStringLiteral("roadNumber"), QString::number(roadIndex + 1));
                page.insert(QStringLiteral("episodeIndex"), QString::number(e));
                page.insert(QStringLiteral("episodeNumber"), QString::number(e + 1));
                Request request;
                request.url = chapters.pageUrl;
                request.query = chapters.pageQuery;
                try {
                    link = build(request, page, base).url;
                } catch (const Failure&) {
                    link.clear();
                }
            } else if (!value.isEmpty()) {
                link = linkFor(base, value);
            }
            if (link.isEmpty()) {
                skips.add(value.isEmpty() && !chapters.episodePage
                              ? QStringLiteral("线路 %1 第 %2 集：没有地址").arg(roadIndex + 1).arg(e + 1)
                              : QStringLiteral("线路 %1 第 %2 集：地址不是 http(s) 地址：%3")
                                    .arg(roadIndex + 1)
                                    .arg(e + 1)
                                    .arg(value.left(200)));
                continue;
            }
            QString name = items.at(e).first.simplified();
            if (name.isEmpty())
                name = QStringLiteral("第%1集").arg(table.size() + 1);
            table.insert(table.size() + 1, qMakePair(name, link));
        }
        if (!table.isEmpty() && out.roads.size() < RuleReader::kMaxRoads)
            out.roads.append(qMakePair(
                roadName.isEmpty() ? QStringLiteral("播放线路%1").arg(roadIndex + 1) : roadName, table));
    };

    if (chapters.delimited) {
        const QString names = chapters.roadNamesPath.isEmpty()
                                  ? QString()
                                  : JsonPath::textOf(JsonPath(chapters.roadNamesPath).first(root));
        const JsonPath episodesPath(chapters.roadEpisodesPath);
        const QString episodes = JsonPath::textOf(episodesPath.first(root));
        out.steps
            << QStringLiteral("roadEpisodesPath %1：%2 字").arg(episodesPath.text()).arg(episodes.size());
        const QStringList roadNames = names.split(QStringLiteral("$$$"));
        const QStringList roads = episodes.split(QStringLiteral("$$$"));
        for (int r = 0; r < roads.size() && r < RuleReader::kMaxRoads; ++r) {
            QList<QPair<QString, QString>> items;
            for (const QString& piece : roads.at(r).split(QLatin1Char('#'), Qt::SkipEmptyParts)) {
                if (items.size() >= HtmlPage::kMaxEpisodes)
                    break;
                const int dollar = piece.indexOf(QLatin1Char('$'));
                items.append(dollar < 0 ? qMakePair(QString(), piece.trimmed())
                                        : qMakePair(piece.left(dollar), piece.mid(dollar + 1).trimmed()));
            }
            out.steps << QStringLiteral("线路 %1：%2 集").arg(r + 1).arg(items.size());
            addRoad(r, r < roadNames.size() ? roadNames.at(r).simplified() : QString(), items);
        }
        skips.finish();
        return out;
    }

    QVector<const Json*> roads{&root};
    if (!chapters.roadsPath.isEmpty()) {
        const JsonPath path(chapters.roadsPath);
        const JsonPath::Matches m = path.evaluate(root, RuleReader::kMaxRoads);
        sayMatches(&out.steps, "roadsPath", path, m, RuleReader::kMaxRoads);
        roads = m.values;
    }
    const JsonPath episodes(chapters.episodesPath);
    const JsonPath roadName(chapters.roadNamePath.isEmpty() ? QStringLiteral("$") : chapters.roadNamePath);
    const JsonPath name(chapters.episodeNamePath.isEmpty() ? QStringLiteral("$") : chapters.episodeNamePath);
    const JsonPath address(chapters.episodeUrlPath.isEmpty() ? QStringLiteral("$") : chapters.episodeUrlPath);
    for (int r = 0; r < roads.size(); ++r) {
        const JsonPath::Matches m = episodes.evaluate(*roads.at(r), HtmlPage::kMaxEpisodes);
        out.steps << QStringLiteral("线路 %1 episodesPath %2：匹配 %3 项%4")
                         .arg(r + 1)
                         .arg(episodes.text())
                         .arg(m.values.size())
                         .arg(m.capped
                                  ? QStringLiteral("（超过 %1 项，其余未读）").arg(HtmlPage::kMaxEpisodes)
                                  : QString());
        QList<QPair<QString, QString>> items;
        for (const Json* episode : m.values)
            items.append(
                {chapters.episodeNamePath.isEmpty() ? QString() : JsonPath::textOf(name.first(*episode)),
                 chapters.episodeUrlPath.isEmpty() ? QString()
                                                   : JsonPath::textOf(address.first(*episode)).trimmed()});
        addRoad(r,
                chapters.roadNamePath.isEmpty() ? QString()
                                                : JsonPath::textOf(roadName.first(*roads.at(r))).simplified(),
                items);
    }
    skips.finish();
    return out;
}
