#include "sources/animedb/BangumiReply.h"

#include "jobs/Failure.h"
#include "rules/JsonApi.h"

#include <QUrl>
#include <cmath>

namespace {
using Json = nlohmann::ordered_json;

QString text(const Json& object, const char* key, int maxChars) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return QString();
    const std::string& s = it->get_ref<const std::string&>();
    // Cut in bytes first: a megabyte name is not decoded whole to keep three hundred characters.
    const QString value = QString::fromUtf8(s.data(), int(qMin<size_t>(s.size(), size_t(maxChars) * 4)));
    return value.left(maxChars);
}

// A number, or text that reads as one; anything else is 0.
double number(const Json* value) {
    if (!value)
        return 0;
    if (value->is_number()) {
        const double d = value->get<double>();
        return std::isfinite(d) ? d : 0;
    }
    if (value->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value->get_ref<const std::string&>()).trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? d : 0;
    }
    return 0;
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int whole(const Json* value, int low, int high) {
    const double d = number(value);
    return d >= low && d <= high ? int(d) : 0;
}

QString picture(const Json& item) {
    const auto web = [](const QString& address) {
        const QUrl url(address);
        return url.isValid() &&
               (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
               !url.host().isEmpty();
    };
    if (const Json* images = member(item, "images"); images && images->is_object())
        for (const char* size : {"common", "medium", "large", "small", "grid"}) {
            const QString address = text(*images, size, 2000);
            if (web(address))
                return address;
        }
    const QString address = text(item, "image", 2000);
    return web(address) ? address : QString();
}

AnimeSubject subject(const Json& item) {
    AnimeSubject s;
    if (!item.is_object())
        return s;
    s.id = whole(member(item, "id"), 1, 1 << 30);
    s.name = text(item, "name", BangumiReply::kMaxNameChars).trimmed();
    s.nameCn = text(item, "name_cn", BangumiReply::kMaxNameChars).trimmed();
    s.date = text(item, "date", 20).trimmed();
    if (s.date.isEmpty())
        s.date = text(item, "air_date", 20).trimmed();
    s.weekday = whole(member(item, "air_weekday"), 1, 7);
    const Json* rating = member(item, "rating");
    s.score = rating ? number(member(*rating, "score")) : 0;
    if (s.score == 0)
        s.score = number(member(item, "score"));
    if (s.score < 0 || s.score > 10)
        s.score = 0;
    s.rank = rating ? whole(member(*rating, "rank"), 1, 1 << 30) : 0;
    if (s.rank == 0)
        s.rank = whole(member(item, "rank"), 1, 1 << 30);
    s.episodes = whole(member(item, "eps"), 1, 100000);
    if (s.episodes == 0)
        s.episodes = whole(member(item, "total_episodes"), 1, 100000);
    if (const Json* tags = member(item, "tags"); tags && tags->is_array())
        for (const Json& tag : *tags) {
            if (s.tags.size() >= BangumiReply::kMaxTags)
                break;
            const QString name = tag.is_object() ? text(tag, "name", 40).trimmed() : QString();
            if (!name.isEmpty() && !s.tags.contains(name))
                s.tags << name;
        }
    s.summary = text(item, "summary", BangumiReply::kMaxSummaryChars).trimmed();
    s.image = picture(item);
    return s;
}

bool usable(const AnimeSubject& s) {
    return s.id > 0 && !s.displayName().isEmpty();
}

// A number that may be a fraction (an episode 6.5), or the given value when there is none.
double fraction(const Json* value, double none) {
    if (!value || !(value->is_number() || value->is_string()))
        return none;
    const double d = number(value);
    return d >= 0 && d <= 1e6 ? d : none;
}

// The data array of a page, its total in *total.
const Json& page(const Json& root, int* total, const char* what) {
    const Json* data = member(root, "data");
    if (!data || !data->is_array())
        throw Failure(QStringLiteral("%1的回复里没有列表").arg(QString::fromUtf8(what)));
    if (total)
        *total = whole(member(root, "total"), 0, 1 << 30);
    return *data;
}

BangumiCollection collectionOf(const Json& item) {
    BangumiCollection c;
    if (!item.is_object())
        return c;
    if (const Json* s = member(item, "subject"))
        c.subject = subject(*s);
    if (c.subject.id == 0)
        c.subject.id = whole(member(item, "subject_id"), 1, 1 << 30);
    c.type = whole(member(item, "type"), 1, 5);
    c.epStatus = whole(member(item, "ep_status"), 0, 100000);
    return c;
}

BangumiEpisode episodeOf(const Json& item) {
    BangumiEpisode e;
    if (!item.is_object())
        return e;
    e.id = whole(member(item, "id"), 1, 1 << 30);
    e.type = whole(member(item, "type"), 0, 100);
    e.sort = fraction(member(item, "sort"), 0);
    // The API writes a missing number as 0 as often as it leaves it out.
    e.ep = fraction(member(item, "ep"), -1);
    if (e.ep == 0)
        e.ep = -1;
    return e;
}
} // namespace

QVector<AirDay> BangumiReply::calendar(const QByteArray& body) {
    const Json root = JsonApi::parseReply(body);
    if (!root.is_array())
        throw Failure(QStringLiteral("放送表不是按星期排列的列表"));
    QVector<AirDay> days;
    int count = 0;
    for (const Json& entry : root) {
        const Json* weekday = member(entry, "weekday");
        const Json* items = member(entry, "items");
        if (!weekday || !items || !items->is_array())
            continue;
        AirDay day;
        day.weekday = whole(member(*weekday, "id"), 1, 7);
        if (day.weekday == 0)
            continue;
        for (const Json& item : *items) {
            if (count >= kMaxItems)
                break;
            AnimeSubject s = subject(item);
            if (!usable(s))
                continue;
            s.weekday = day.weekday;
            day.items.push_back(std::move(s));
            ++count;
        }
        days.push_back(std::move(day));
    }
    return days;
}

QVector<AnimeSubject> BangumiReply::subjects(const QByteArray& body) {
    const Json root = JsonApi::parseReply(body);
    const Json* data = member(root, "data");
    if (!data || !data->is_array())
        throw Failure(QStringLiteral("条目搜索的回复里没有结果列表"));
    QVector<AnimeSubject> found;
    for (const Json& item : *data) {
        if (found.size() >= kMaxItems)
            break;
        AnimeSubject s = subject(item);
        if (usable(s))
            found.push_back(std::move(s));
    }
    return found;
}

BangumiUser BangumiReply::me(const QByteArray& body) {
    const Json root = JsonApi::parseReply(body);
    if (!root.is_object())
        throw Failure(QStringLiteral("用户信息的回复不是对象"));
    BangumiUser user;
    user.username = text(root, "username", kMaxNameChars).trimmed();
    if (user.username.isEmpty()) {
        // A user who never chose a name is found by the number.
        const int id = whole(member(root, "id"), 1, 1 << 30);
        if (id > 0)
            user.username = QString::number(id);
    }
    user.nickname = text(root, "nickname", kMaxNameChars).trimmed();
    if (user.nickname.isEmpty())
        user.nickname = user.username;
    // It goes into a path: nothing but what a user name may hold.
    for (const QChar c : qAsConst(user.username))
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')) || c.unicode() > 0x7f)
            throw Failure(QStringLiteral("用户名不可用"));
    if (user.username.isEmpty())
        throw Failure(QStringLiteral("用户信息里没有用户名"));
    return user;
}

QVector<BangumiCollection> BangumiReply::collections(const QByteArray& body, int* total) {
    const Json root = JsonApi::parseReply(body);
    QVector<BangumiCollection> found;
    for (const Json& item : page(root, total, "收藏")) {
        if (found.size() >= kMaxItems)
            break;
        BangumiCollection c = collectionOf(item);
        if (usable(c.subject))
            found.push_back(std::move(c));
    }
    return found;
}

BangumiCollection BangumiReply::collection(const QByteArray& body) {
    const Json root = JsonApi::parseReply(body);
    if (!root.is_object())
        throw Failure(QStringLiteral("收藏的回复不是对象"));
    return collectionOf(root);
}

QVector<BangumiEpisode> BangumiReply::episodes(const QByteArray& body, int* total) {
    const Json root = JsonApi::parseReply(body);
    QVector<BangumiEpisode> found;
    for (const Json& item : page(root, total, "剧集")) {
        if (found.size() >= kMaxItems)
            break;
        BangumiEpisode e = episodeOf(item);
        if (e.id > 0)
            found.push_back(e);
    }
    return found;
}

QVector<BangumiEpisode> BangumiReply::episodeMarks(const QByteArray& body, int* total) {
    const Json root = JsonApi::parseReply(body);
    QVector<BangumiEpisode> found;
    for (const Json& item : page(root, total, "剧集收藏")) {
        if (found.size() >= kMaxItems)
            break;
        const Json* episode = member(item, "episode");
        BangumiEpisode e = episode ? episodeOf(*episode) : BangumiEpisode();
        e.mark = whole(member(item, "type"), 0, 3);
        if (e.id > 0)
            found.push_back(e);
    }
    return found;
}
