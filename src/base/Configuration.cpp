#include "base/Configuration.h"

#include "base/UserPaths.h"
#include "base/KeptAside.h"
#include "base/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <climits>
#include <iterator>
#include <mutex>

using ordered_json = nlohmann::ordered_json;

namespace {

std::atomic<Configuration*> s_instance{nullptr};
// The only lock of the program: it guards the creation of the store, nothing else.
std::mutex s_creationLock;

void writeString(QByteArray& out, const std::string& utf8) {
    out += '"';
    const QString text = QString::fromStdString(utf8);
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += char(c);
            } else {
                // UTF-16 units, so a character beyond U+FFFF comes out as its surrogate pair.
                out += "\\u";
                out += QByteArray::number(c, 16).rightJustified(4, '0');
            }
        }
    }
    out += '"';
}

void writeValue(QByteArray& out, const ordered_json& v) {
    switch (v.type()) {
    case ordered_json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case ordered_json::value_t::number_integer:
        out += QByteArray::number(qlonglong(v.get<std::int64_t>()));
        break;
    case ordered_json::value_t::number_unsigned:
        out += QByteArray::number(qulonglong(v.get<std::uint64_t>()));
        break;
    case ordered_json::value_t::number_float:
        out += QByteArray::fromStdString(v.dump());
        break;
    case ordered_json::value_t::string:
        writeString(out, v.get_ref<const std::string&>());
        break;
    case ordered_json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ", ";
            first = false;
            writeValue(out, e);
        }
        out += ']';
        break;
    }
    case ordered_json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            writeString(out, it.key());
            out += ": ";
            writeValue(out, it.value());
        }
        out += '}';
        break;
    }
    default:
        out += "null";
        break;
    }
}

bool fitsInt(const ordered_json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= std::uint64_t(INT_MAX);
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        return n >= INT_MIN && n <= INT_MAX;
    }
    return false;
}

// Each reader leaves its field alone and returns false when the value is of another type.
bool readValue(bool& field, const ordered_json& v) {
    if (!v.is_boolean())
        return false;
    field = v.get<bool>();
    return true;
}

bool readValue(int& field, const ordered_json& v) {
    if (!fitsInt(v))
        return false;
    field = int(v.get<std::int64_t>());
    return true;
}

bool readValue(QString& field, const ordered_json& v) {
    if (!v.is_string())
        return false;
    field = QString::fromStdString(v.get<std::string>());
    return true;
}

// null stands for "no path chosen".
bool readValue(std::optional<QString>& field, const ordered_json& v) {
    if (v.is_null())
        field.reset();
    else if (v.is_string())
        field = QString::fromStdString(v.get<std::string>());
    else
        return false;
    return true;
}

ordered_json toValue(bool b) {
    return b;
}
ordered_json toValue(int n) {
    return n;
}
ordered_json toValue(const QString& s) {
    return s.toStdString();
}
ordered_json toValue(const std::optional<QString>& p) {
    return p ? ordered_json(p->toStdString()) : ordered_json();
}

bool readDuration(Configuration& c, const ordered_json& v) {
    // Older files hold a boolean here.
    if (v.is_boolean()) {
        c.anim_duration = v.get<bool>() ? 1 : 0;
        return true;
    }
    return readValue(c.anim_duration, v);
}

// One key of the settings file and the field behind it.
struct Setting {
    const char* key;
    bool (*read)(Configuration&, const ordered_json&);
    ordered_json (*write)(const Configuration&);
    // Set for keys added after the first files were written: a file without one is complete, and
    // save adds it only once it differs from its default, so such files stay as they were.
    bool (*atDefault)(const Configuration&) = nullptr;
};

template <auto Field> bool readField(Configuration& c, const ordered_json& v) {
    return readValue(c.*Field, v);
}
template <auto Field> ordered_json writeField(const Configuration& c) {
    return toValue(c.*Field);
}
template <auto Field> constexpr Setting setting(const char* key) {
    return {key, readField<Field>, writeField<Field>};
}

// In the order they are read, which is also the order of the warning about unusable keys.
constexpr Setting kSettings[] = {
    setting<&Configuration::first_open>("first_open"),
    setting<&Configuration::user_name>("user_name"),
    {"anim_duration", readDuration, writeField<&Configuration::anim_duration>},
    setting<&Configuration::curr_interface>("curr_interface"),
    setting<&Configuration::player_pot_path>("player_pot_path"),
    setting<&Configuration::player_vlc_path>("player_vlc_path"),
    setting<&Configuration::idm_path>("idm_path"),
    setting<&Configuration::play_anim>("play_anim"),
    setting<&Configuration::play_sound>("play_sound"),
    setting<&Configuration::showClosingWarning>("showClosingWarning"),
    setting<&Configuration::checkUpdate>("checkUpdate"),
    {"record_history", readField<&Configuration::record_history>, writeField<&Configuration::record_history>,
     [](const Configuration& c) { return c.record_history; }},
    {"play_on", readField<&Configuration::play_on>, writeField<&Configuration::play_on>,
     [](const Configuration& c) { return c.play_on; }},
    {"check_follows", readField<&Configuration::check_follows>, writeField<&Configuration::check_follows>,
     [](const Configuration& c) { return c.check_follows; }},
    {"check_rule_updates", readField<&Configuration::check_rule_updates>,
     writeField<&Configuration::check_rule_updates>,
     [](const Configuration& c) { return c.check_rule_updates; }},
    {"rules_repository", readField<&Configuration::rules_repository>,
     writeField<&Configuration::rules_repository>,
     [](const Configuration& c) { return c.rules_repository.isEmpty(); }},
    {"cut_ads", readField<&Configuration::cut_ads>, writeField<&Configuration::cut_ads>,
     [](const Configuration& c) { return c.cut_ads; }},
    {"cut_ads_all_sources", readField<&Configuration::cut_ads_all_sources>,
     writeField<&Configuration::cut_ads_all_sources>,
     [](const Configuration& c) { return !c.cut_ads_all_sources; }},
    {"use_anime_db", readField<&Configuration::use_anime_db>, writeField<&Configuration::use_anime_db>,
     [](const Configuration& c) { return c.use_anime_db; }},
    {"danmaku_enabled", readField<&Configuration::danmaku_enabled>,
     writeField<&Configuration::danmaku_enabled>, [](const Configuration& c) { return c.danmaku_enabled; }},
    {"danmaku_app_id", readField<&Configuration::danmaku_app_id>, writeField<&Configuration::danmaku_app_id>,
     [](const Configuration& c) { return c.danmaku_app_id.isEmpty(); }},
    {"danmaku_font_size", readField<&Configuration::danmaku_font_size>,
     writeField<&Configuration::danmaku_font_size>,
     [](const Configuration& c) { return c.danmaku_font_size == 42; }},
    {"danmaku_opacity", readField<&Configuration::danmaku_opacity>,
     writeField<&Configuration::danmaku_opacity>,
     [](const Configuration& c) { return c.danmaku_opacity == 85; }},
    {"danmaku_area", readField<&Configuration::danmaku_area>, writeField<&Configuration::danmaku_area>,
     [](const Configuration& c) { return c.danmaku_area == 100; }},
    {"danmaku_blocked_words", readField<&Configuration::danmaku_blocked_words>,
     writeField<&Configuration::danmaku_blocked_words>,
     [](const Configuration& c) { return c.danmaku_blocked_words.isEmpty(); }},
    {"sync_bangumi_progress", readField<&Configuration::sync_bangumi_progress>,
     writeField<&Configuration::sync_bangumi_progress>,
     [](const Configuration& c) { return c.sync_bangumi_progress; }},
    {"auto_switch_source", readField<&Configuration::auto_switch_source>,
     writeField<&Configuration::auto_switch_source>,
     [](const Configuration& c) { return c.auto_switch_source; }},
};

// Indices into kSettings in the order keys a file lacks are appended on save: the vlc path comes
// before the pot path there, as in the files already written.
constexpr std::size_t kSaveOrder[] = {0,  1,  2,  3,  5,  4,  6,  7,  8,  9,  10, 11, 12, 13,
                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

constexpr bool isPermutation() {
    constexpr std::size_t n = std::size(kSettings);
    if (std::size(kSaveOrder) != n)
        return false;
    bool seen[n] = {};
    for (const std::size_t i : kSaveOrder) {
        if (i >= n || seen[i])
            return false;
        seen[i] = true;
    }
    return true;
}
static_assert(isPermutation(), "kSaveOrder must name every setting exactly once");

} // namespace

Configuration* Configuration::getInstance() {
    Configuration* instance = s_instance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> guard(s_creationLock);
    instance = s_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new Configuration(UserPaths::current().settingsFile());
        s_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

Configuration::Configuration(const QString& path) : m_path(path) {
    load();
}

Configuration::Configuration(const QString& path, const QByteArray& bytes) : m_path(path) {
    loadBytes(bytes);
}

void Configuration::load() {
    const std::optional<QByteArray> bytes = readFile();
    if (bytes)
        loadBytes(*bytes);
    replaceBroken();
}

void Configuration::replaceBroken() {
    // Only once a copy is kept: the user's file is never lost for our defaults.
    if (m_keptAside.isEmpty())
        return;
    // This start asks as a first start does; the next ones do not ask again.
    const bool ask = first_open;
    first_open = false;
    QString error;
    const bool saved = save(&error);
    first_open = ask;
    if (!saved)
        m_loadWarning += QStringLiteral("默认设置未能写入：%1。").arg(error);
}

void Configuration::loadBytes(const QByteArray& bytes) {
    if (parse(bytes))
        takeKeys();
}

std::optional<QByteArray> Configuration::readFile() {
    QFile file(m_path);
    if (!file.exists()) {
        m_loadWarning = QStringLiteral("未找到设置文件“%1”，已使用默认设置。").arg(m_path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadWarning = QStringLiteral("设置文件“%1”无法读取（%2），已使用默认设置。%3")
                            .arg(m_path, file.errorString(), brokenNote());
        return std::nullopt;
    }
    return file.readAll();
}

bool Configuration::parse(const QByteArray& bytes) {
    // Writing the object back recurses once per level, so a file nested thousands deep would overflow
    // the stack on the next save. Real files are one level deep; the parser itself does not recurse.
    constexpr int kMaxDepth = 256;
    bool tooDeep = false;
    const ordered_json::parser_callback_t depthCheck = [&tooDeep](int depth, ordered_json::parse_event_t,
                                                                  ordered_json&) {
        if (depth > kMaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    ordered_json parsed = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), depthCheck, false);
    if (tooDeep) {
        m_loadWarning = QStringLiteral("设置文件“%1”嵌套过深，已使用默认设置。%2").arg(m_path, brokenNote());
        return false;
    }
    if (parsed.is_discarded() || !parsed.is_object()) {
        m_loadWarning =
            QStringLiteral("设置文件“%1”不是有效的 JSON 对象，已使用默认设置。%2").arg(m_path, brokenNote());
        return false;
    }
    obj = std::move(parsed);
    return true;
}

void Configuration::takeKeys() {
    // A key that is missing or of another type keeps its built-in value; the readable ones still count.
    QStringList bad;
    for (const Setting& s : kSettings) {
        const auto it = obj.find(s.key);
        if (it == obj.end() ? !s.atDefault : !s.read(*this, *it))
            bad << QString::fromLatin1(s.key);
    }
    if (!bad.isEmpty())
        m_loadWarning = QStringLiteral("设置文件“%1”中的 %2 缺失或类型不对，这些设置已恢复默认值。%3")
                            .arg(m_path, bad.join(QStringLiteral("、")), brokenNote());
}

QString Configuration::brokenNote() {
    const QString copy = keepBrokenCopy();
    m_keptAside = copy;
    return copy.isEmpty() ? QStringLiteral("未能保留原文件的副本。")
                          : QStringLiteral("原文件已另存为“%1”。").arg(copy);
}

QString Configuration::keepBrokenCopy() const {
    const QFileInfo info(m_path);
    const QDir dir = info.absoluteDir();
    const QString prefix = info.fileName() + QStringLiteral(".broken-");

    // A file that stays broken over several starts is kept once, not once per start.
    QFile source(m_path);
    if (!source.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = source.readAll();
    const QStringList earlier = dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name);
    for (const QString& name : earlier) {
        QFile f(dir.filePath(name));
        if (f.size() == content.size() && f.open(QIODevice::ReadOnly) && f.readAll() == content)
            return name;
    }

    const QString name = KeptAside::freeName(dir, info.fileName());
    return SafeFile::write(dir.filePath(name), content) ? name : QString();
}

bool Configuration::save(QString* error) {
    if (!obj.is_object())
        obj = ordered_json::object();
    for (const std::size_t i : kSaveOrder) {
        const Setting& s = kSettings[i];
        if (s.atDefault && s.atDefault(*this) && !obj.contains(s.key))
            continue;
        obj[s.key] = s.write(*this);
    }

    // A copy of the program without "user data/" still keeps its settings.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法保存设置文件“%1”：无法创建文件夹“%2”").arg(m_path, folder);
        return false;
    }

    QString reason;
    if (SafeFile::write(m_path, serialize(obj), &reason))
        return true;
    if (error)
        *error = QStringLiteral("%1，设置文件“%2”保持原样").arg(reason, m_path);
    return false;
}

QByteArray Configuration::serialize(const nlohmann::ordered_json& value) {
    QByteArray out;
    writeValue(out, value);
    return out;
}
