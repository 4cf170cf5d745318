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
    // The key's place when save appends the keys a file lacks, from 0.
    std::size_t place;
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
template <auto Field> constexpr Setting setting(const char* key, std::size_t place) {
    return {key, place, readField<Field>, writeField<Field>};
}
template <auto Field>
constexpr Setting added(const char* key, std::size_t place, bool (*atDefault)(const Configuration&)) {
    return {key, place, readField<Field>, writeField<Field>, atDefault};
}

// In the order they are read, which is also the order of the warning about unusable keys. Their
// places on save follow that order but for the vlc path, which comes before the pot path, as in the
// files already written.
constexpr Setting kSettings[] = {
    setting<&Configuration::first_open>("first_open", 0),
    setting<&Configuration::user_name>("user_name", 1),
    {"anim_duration", 2, readDuration, writeField<&Configuration::anim_duration>},
    setting<&Configuration::curr_interface>("curr_interface", 3),
    setting<&Configuration::player_pot_path>("player_pot_path", 5),
    setting<&Configuration::player_vlc_path>("player_vlc_path", 4),
    setting<&Configuration::idm_path>("idm_path", 6),
    setting<&Configuration::play_anim>("play_anim", 7),
    setting<&Configuration::play_sound>("play_sound", 8),
    setting<&Configuration::showClosingWarning>("showClosingWarning", 9),
    setting<&Configuration::checkUpdate>("checkUpdate", 10),
    added<&Configuration::record_history>("record_history", 11,
                                          [](const Configuration& c) { return c.record_history; }),
    added<&Configuration::play_on>("play_on", 12, [](const Configuration& c) { return c.play_on; }),
    added<&Configuration::check_follows>("check_follows", 13,
                                         [](const Configuration& c) { return c.check_follows; }),
    added<&Configuration::check_rule_updates>("check_rule_updates", 14,
                                              [](const Configuration& c) { return c.check_rule_updates; }),
    added<&Configuration::rules_repository>(
        "rules_repository", 15, [](const Configuration& c) { return c.rules_repository.isEmpty(); }),
    added<&Configuration::cut_ads>("cut_ads", 16, [](const Configuration& c) { return c.cut_ads; }),
    added<&Configuration::cut_ads_all_sources>("cut_ads_all_sources", 17,
                                               [](const Configuration& c) { return !c.cut_ads_all_sources; }),
    added<&Configuration::use_anime_db>("use_anime_db", 18,
                                        [](const Configuration& c) { return c.use_anime_db; }),
    added<&Configuration::danmaku_enabled>("danmaku_enabled", 19,
                                           [](const Configuration& c) { return c.danmaku_enabled; }),
    added<&Configuration::danmaku_app_id>("danmaku_app_id", 20,
                                          [](const Configuration& c) { return c.danmaku_app_id.isEmpty(); }),
    added<&Configuration::danmaku_font_size>(
        "danmaku_font_size", 21, [](const Configuration& c) { return c.danmaku_font_size == 42; }),
    added<&Configuration::danmaku_opacity>("danmaku_opacity", 22,
                                           [](const Configuration& c) { return c.danmaku_opacity == 85; }),
    added<&Configuration::danmaku_area>("danmaku_area", 23,
                                        [](const Configuration& c) { return c.danmaku_area == 100; }),
    added<&Configuration::danmaku_blocked_words>(
        "danmaku_blocked_words", 24,
        [](const Configuration& c) { return c.danmaku_blocked_words.isEmpty(); }),
    added<&Configuration::sync_bangumi_progress>(
        "sync_bangumi_progress", 25, [](const Configuration& c) { return c.sync_bangumi_progress; }),
    added<&Configuration::auto_switch_source>("auto_switch_source", 26,
                                              [](const Configuration& c) { return c.auto_switch_source; }),
};

constexpr bool everyPlaceOnce() {
    constexpr std::size_t n = std::size(kSettings);
    bool seen[n] = {};
    for (const Setting& s : kSettings) {
        if (s.place >= n || seen[s.place])
            return false;
        seen[s.place] = true;
    }
    return true;
}
static_assert(everyPlaceOnce(), "every setting needs its own place on save, from 0");

// The settings in the order save appends them.
const Setting& atPlace(std::size_t place) {
    for (const Setting& s : kSettings)
        if (s.place == place)
            return s;
    Q_UNREACHABLE();
}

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
    m_announced = announced();
}

Configuration::Configuration(const QString& path, const QByteArray& bytes) : m_path(path) {
    loadBytes(bytes);
    m_announced = announced();
}

ordered_json Configuration::announced() const {
    ordered_json values = ordered_json::object();
    for (const Setting& s : kSettings)
        values[s.key] = s.write(*this);
    return values;
}

void Configuration::announce() {
    const ordered_json now = announced();
    // Saved while loading (a broken file replaced): nobody listens yet.
    if (!m_announced.is_object()) {
        m_announced = now;
        return;
    }
    QStringList changed;
    for (const Setting& s : kSettings)
        if (now.at(s.key) != m_announced.value(s.key, ordered_json()))
            changed << QString::fromLatin1(s.key);
    // Taken before anyone hears: a listener that saves again announces only what it changed.
    m_announced = now;
    for (const QString& key : changed)
        emit m_notifier->changed(key);
    if (!changed.isEmpty())
        emit m_notifier->announced(changed);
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
    for (std::size_t place = 0; place < std::size(kSettings); ++place) {
        const Setting& s = atPlace(place);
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
    if (SafeFile::write(m_path, serialize(obj), &reason)) {
        announce();
        return true;
    }
    if (error)
        *error = QStringLiteral("%1，设置文件“%2”保持原样").arg(reason, m_path);
    return false;
}

QByteArray Configuration::serialize(const nlohmann::ordered_json& value) {
    QByteArray out;
    writeValue(out, value);
    return out;
}
