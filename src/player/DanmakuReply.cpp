#include "player/DanmakuReply.h"

#include "jobs/Failure.h"
#include "rules/JsonApi.h"
#include "sources/animedb/SubjectMatch.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::ordered_json;

// Reads the comments without building the whole document: a reply of many megabytes costs only
// what is kept of it.
class CommentSax : public nlohmann::json_sax<Json> {
public:
    DanmakuComments found;
    bool tooDeep = false;
    bool hasList = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool string(string_t& value) override {
        if (m_depth == 3 && m_inList) {
            if (m_key == "p")
                m_p = QString::fromUtf8(value.data(), int(std::min<size_t>(value.size(), 200)));
            else if (m_key == "m")
                m_m = QString::fromUtf8(value.data(),
                                        int(std::min<size_t>(value.size(), DanmakuReply::kMaxTextChars * 4)))
                          .left(DanmakuReply::kMaxTextChars);
        }
        return true;
    }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override {
        if (m_depth == 3 && m_inList)
            take();
        return leave();
    }
    bool start_array(std::size_t) override {
        if (m_depth == 1 && m_key == "comments") {
            m_inList = true;
            hasList = true;
        }
        return enter();
    }
    bool end_array() override {
        if (m_depth == 2)
            m_inList = false;
        return leave();
    }
    bool key(string_t& value) override {
        m_key = m_depth <= 3 ? value : std::string();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    // Enough read: the parse stops here, and what was kept stands.
    bool full() const { return found.size() >= DanmakuReply::kMaxRead; }

private:
    bool enter() {
        if (++m_depth > DanmakuReply::kMaxDepth) {
            tooDeep = true;
            return false;
        }
        if (m_depth == 3) {
            m_p.clear();
            m_m.clear();
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return !full();
    }
    void take() {
        const QStringList p = m_p.split(QLatin1Char(','));
        if (p.size() < 3 || m_m.isEmpty())
            return;
        bool timeOk = false, modeOk = false, colourOk = false;
        const double time = p[0].toDouble(&timeOk);
        const int mode = p[1].toInt(&modeOk);
        const qint64 colour = p[2].toLongLong(&colourOk);
        if (!timeOk || !modeOk || !std::isfinite(time) || time < 0 || time > 24 * 3600)
            return;
        DanmakuComment c;
        c.time = time;
        switch (mode) {
        case 1:
            c.mode = DanmakuComment::Mode::Scroll;
            break;
        case 4:
            c.mode = DanmakuComment::Mode::Bottom;
            break;
        case 5:
            c.mode = DanmakuComment::Mode::Top;
            break;
        default:
            return;
        }
        c.colour = colourOk && colour >= 0 && colour <= 0xFFFFFF ? quint32(colour) : 0xFFFFFF;
        c.text = m_m;
        found.push_back(std::move(c));
    }

    int m_depth = 0;
    bool m_inList = false;
    std::string m_key;
    QString m_p, m_m;
};

const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> id(const Json* value) {
    if (value && value->is_number_integer() && value->get<qint64>() > 0)
        return value->get<qint64>();
    return std::nullopt;
}

QString text(const Json* value) {
    if (!value || !value->is_string())
        return QString();
    const std::string& s = value->get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), int(std::min<size_t>(s.size(), 1000)));
}
} // namespace

DanmakuComments DanmakuReply::comments(const QByteArray& body) {
    CommentSax sax;
    const bool whole = Json::sax_parse(body.constBegin(), body.constEnd(), &sax);
    if (sax.tooDeep)
        throw Failure(QStringLiteral("弹幕回复嵌套过深"));
    if (!whole && !sax.full())
        throw Failure(QStringLiteral("弹幕回复不是有效的 JSON"));
    if (!sax.hasList)
        throw Failure(QStringLiteral("弹幕回复里没有弹幕列表"));
    DanmakuComments all = std::move(sax.found);
    if (all.size() <= kMaxComments)
        return all;
    // Spread over the episode rather than the first minutes only.
    std::stable_sort(all.begin(), all.end(),
                     [](const DanmakuComment& a, const DanmakuComment& b) { return a.time < b.time; });
    DanmakuComments kept;
    kept.reserve(kMaxComments);
    for (int i = 0; i < kMaxComments; ++i)
        kept.push_back(std::move(all[int(qint64(i) * all.size() / kMaxComments)]));
    return kept;
}

DanmakuReply::Episodes DanmakuReply::subjectEpisodes(const QByteArray& body, int number) {
    const Json root = JsonApi::parseReply(body);
    Episodes out;
    const Json* bangumi = member(root, "bangumi");
    if (!bangumi || !bangumi->is_object())
        return out;
    out.mapped = true;
    const Json* episodes = member(*bangumi, "episodes");
    if (!episodes || !episodes->is_array())
        return out;
    for (const Json& e : *episodes) {
        const QString n = text(member(e, "episodeNumber")).trimmed();
        bool ok = false;
        // "S1", "C1" are specials and openings; only a plain number names an episode.
        if (n.isEmpty() || std::any_of(n.begin(), n.end(), [](QChar c) { return !c.isDigit(); }))
            continue;
        if (n.toInt(&ok) == number && ok)
            if (const auto found = id(member(e, "episodeId"))) {
                out.episodeId = found;
                return out;
            }
    }
    return out;
}

std::optional<qint64> DanmakuReply::searchedEpisode(const QByteArray& body, const QString& title) {
    const Json root = JsonApi::parseReply(body);
    const Json* animes = member(root, "animes");
    if (!animes || !animes->is_array())
        throw Failure(QStringLiteral("弹幕服务的搜索回复里没有作品列表"));
    double best = 0;
    std::optional<qint64> found;
    for (const Json& anime : *animes) {
        const Json* episodes = member(anime, "episodes");
        if (!episodes || !episodes->is_array() || episodes->empty())
            continue;
        const double score = SubjectMatch::similarity(text(member(anime, "animeTitle")), title);
        const auto episode = id(member(episodes->front(), "episodeId"));
        if (episode && score > best) {
            best = score;
            found = episode;
        }
    }
    return best >= SubjectMatch::kThreshold ? found : std::nullopt;
}
