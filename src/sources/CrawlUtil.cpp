#include "sources/CrawlUtil.h"

#include "jobs/Failure.h"
#include "sources/DownloadList.h"
#include "base/TextCodecs.h"
#include "base/DesktopFolder.h"
#include "base/TextUtil.h"
#include "jobs/CancelToken.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <utility>
#include <vector>

nlohmann::json CrawlUtil::parseJson(const QString& text) {
    if (text.startsWith(QChar(0xFEFF)))
        throw Failure(QStringLiteral("搜索结果以多余的字节顺序标记开头"));
    const QByteArray utf8 = text.toUtf8();
    nlohmann::json value = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw Failure(QStringLiteral("搜索结果不是 JSON"));
    return value;
}

int CrawlUtil::depthOf(const nlohmann::json& value, int limit) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        if (deepest > limit)
            return deepest;
        for (const auto& child : *v)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

QVector<QStringList> CrawlUtil::scanGaps(const QString& text, const QStringList& literals, int maxMatches) {
    QVector<QStringList> matches;
    if (literals.isEmpty())
        return matches;
    const int size = text.size();
    int from = 0;
    while (from < size && (maxMatches < 0 || matches.size() < maxMatches)) {
        const int start = text.indexOf(literals.first(), from);
        if (start < 0)
            break;
        int lineEnd = text.indexOf(QLatin1Char('\n'), start);
        if (lineEnd < 0)
            lineEnd = size;
        // Each gap is the shortest one, so each literal is its first occurrence after the one before.
        // Once one is missing from the rest of the line, no later start on this line can match.
        // Searched within the line only, so a missing literal costs one pass over it.
        const QStringView line = QStringView(text).left(lineEnd);
        QStringList gaps;
        int pos = start + literals.first().size();
        bool whole = true;
        for (int i = 1; i < literals.size(); ++i) {
            const int at = int(line.indexOf(QStringView(literals.at(i)), pos));
            if (at < 0) {
                whole = false;
                break;
            }
            gaps.append(text.mid(pos, at - pos));
            pos = at + literals.at(i).size();
        }
        if (!whole) {
            from = lineEnd + 1;
            continue;
        }
        matches.append(gaps);
        from = pos;
    }
    return matches;
}

HttpResponse CrawlUtil::fetch(const HttpOptions& options, const QString& url, const HttpHeaders& headers) {
    return HttpClient(options, CancelToken::current()).get(url, headers);
}

HttpResponse CrawlUtil::fetchByPost(const HttpOptions& options, const QString& url, const QByteArray& body,
                                    const HttpHeaders& headers) {
    return HttpClient(options, CancelToken::current()).post(url, body, headers);
}

HttpHeaders CrawlUtil::browserHeaders(const QByteArray& userAgent) {
    return {{QByteArrayLiteral("User-Agent"), userAgent}};
}

QString CrawlUtil::utf8Text(const QByteArray& bytes, const QString& failureMessage) {
    QString text;
    if (!TextCodecs::decodeUtf8Strict(bytes, &text))
        throw Failure(failureMessage);
    return text;
}

QString CrawlUtil::gbkText(const QByteArray& bytes, const QString& failureMessage) {
    QString text;
    if (!TextCodecs::decodeGbkStrict(bytes, &text))
        throw Failure(failureMessage);
    return text;
}

// Values are JSON strings on the real sites. dump() recurses, so a value nested thousands deep would
// overflow the worker's stack: only shallow ones keep their spelling.
QString CrawlUtil::textField(const nlohmann::json& record, const char* key) {
    constexpr int kMaxDepth = 16;
    const auto it = record.find(key);
    if (it == record.end())
        throw Failure(QStringLiteral("搜索结果缺少键 %1").arg(QString::fromLatin1(key)));
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_null())
        return QString();
    if (depthOf(*it, kMaxDepth) > kMaxDepth)
        throw Failure(QStringLiteral("搜索结果中键 %1 的值嵌套过深").arg(QString::fromLatin1(key)));
    return QString::fromStdString(it->dump());
}

QList<SearchItem> CrawlUtil::searchRecords(const nlohmann::json& json,
                                           const std::function<SearchItem(const nlohmann::json&)>& record) {
    if (!json.is_array())
        throw Failure(QStringLiteral("搜索结果不是数组"));
    QList<SearchItem> items;
    items.reserve(int(json.size()));
    for (const auto& element : json) {
        if (!element.is_object())
            throw Failure(QStringLiteral("搜索结果的元素不是对象"));
        items.append(record(element));
    }
    return items;
}

QList<SearchItem> CrawlUtil::titledRecords(const nlohmann::json& json) {
    return searchRecords(json, [](const nlohmann::json& element) {
        SearchItem item;
        item.url = textField(element, "url");
        item.cover = textField(element, "cover");
        item.title = textField(element, "title");
        return item;
    });
}

std::optional<QString> CrawlUtil::renamedEpisode(const QString& name, int digits) {
    if (!name.startsWith(QStringLiteral("第")))
        return std::nullopt;
    const QString firstLine = name.section(QLatin1Char('\n'), 0, 0);
    const int end = firstLine.indexOf(QStringLiteral("集"), 1);
    if (end < 0)
        return std::nullopt;
    const QString part = firstLine.mid(1, end - 1);
    if (part.isEmpty() || !part.at(0).isDigit())
        return std::nullopt;
    // Any decimal digits (full-width too), then nothing but white space.
    QString number;
    int i = 0;
    for (; i < part.size() && part.at(i).isDigit(); ++i)
        number.append(QLatin1Char(char('0' + part.at(i).digitValue())));
    if (!part.mid(i).trimmed().isEmpty())
        throw Failure(QStringLiteral("集数“%1”不是整数").arg(part));
    // Kept as text, so no number is ever cut or overflows.
    while (number.size() > 1 && number.startsWith(QLatin1Char('0')))
        number.remove(0, 1);
    return QStringLiteral("第") + number.rightJustified(digits, QLatin1Char('0')) + QStringLiteral("集");
}

void CrawlUtil::grabLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                          const NameWriter& rename) const {
    auto say = [&func](const QString& line) {
        if (func)
            func(line);
    };
    // The job reads its own copy; the shared table changes only through rename, on its owner's thread.
    EpisodeTable table = *result;
    say(QStringLiteral("正在抓取链接"));
    say(QStringLiteral("【提示】在未出现成功提示之前最好不要离开此页面！"));
    say(QStringLiteral("..."));

    const int digits = TextUtil::getIntegerDigits(table.size());
    for (int i = 1; i <= table.size(); ++i) {
        const std::optional<QString> renamed = renamedEpisode(table.value(i).first, digits);
        if (!renamed)
            continue;
        if (rename && !rename(i, *renamed))
            throw Failure(QStringLiteral("链接抓取已取消"));
        table[i].first = *renamed;
    }

    const QString desktop = DesktopFolder::get_desktop();
    // Made when missing, as the desktop's own tools would; when it cannot be, the user learns why no
    // list comes.
    if (!QDir().mkpath(desktop)) {
        say(QStringLiteral("无法创建桌面文件夹「%1」，下载列表未能保存！").arg(desktop));
        throw Failure(QStringLiteral("无法创建桌面文件夹“%1”").arg(desktop));
    }
    const QString path = DownloadList::pathIn(desktop);
    DownloadList::clear(path);
    const CancelToken token = CancelToken::current();
    for (int i = 1; i <= table.size(); ++i) {
        // One second before every episode, so the resolver is never asked in a burst.
        QDeadlineTimer pause(1000);
        while (!pause.hasExpired()) {
            if (token.isCancelled())
                throw Failure(QStringLiteral("链接抓取已取消"));
            QThread::msleep(quint64(qBound(qint64(1), pause.remainingTime(), qint64(50))));
        }
        const QString name = table.value(i).first;
        DownloadList::append(path, name, getVideoUrl(table.value(i).second));
        say(QStringLiteral("【%1】").arg(name));
    }
    say(QStringLiteral("抓取完成！"));
    say(QStringLiteral("以保存至 ") + desktop + QStringLiteral("\\download.txt"));
}
