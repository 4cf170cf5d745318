#include "Configuration.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <atomic>
#include <climits>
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

ordered_json pathValue(const std::optional<QString>& p) {
    return p ? ordered_json(p->toStdString()) : ordered_json();
}

} // namespace

Configuration* Configuration::getInstance() {
    Configuration* instance = s_instance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> guard(s_creationLock);
    instance = s_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new Configuration(jsonPath);
        s_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

Configuration::Configuration(const QString& path) : m_path(path) {
    load();
}

void Configuration::load() {
    QFile file(m_path);
    if (!file.exists()) {
        m_loadWarning = QStringLiteral("未找到设置文件“%1”，已使用默认设置。").arg(m_path);
        return;
    }
    auto brokenNote = [this] {
        const QString copy = keepBrokenCopy();
        return copy.isEmpty() ? QStringLiteral("未能保留原文件的副本。")
                              : QStringLiteral("原文件已另存为“%1”。").arg(copy);
    };
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadWarning = QStringLiteral("设置文件“%1”无法读取（%2），已使用默认设置。%3")
                            .arg(m_path, file.errorString(), brokenNote());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    ordered_json parsed = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        m_loadWarning =
            QStringLiteral("设置文件“%1”不是有效的 JSON 对象，已使用默认设置。%2").arg(m_path, brokenNote());
        return;
    }
    obj = std::move(parsed);

    // A key that is missing or of another type keeps its built-in value; the readable ones still count.
    QStringList bad;
    auto take = [&](const char* key, auto&& assign) {
        const auto it = obj.find(key);
        if (it == obj.end() || !assign(*it))
            bad << QString::fromLatin1(key);
    };
    auto boolean = [](bool& field) {
        return [&field](const ordered_json& v) {
            if (!v.is_boolean())
                return false;
            field = v.get<bool>();
            return true;
        };
    };
    auto integer = [](int& field) {
        return [&field](const ordered_json& v) {
            if (!fitsInt(v))
                return false;
            field = int(v.get<std::int64_t>());
            return true;
        };
    };
    auto pathOrNull = [](std::optional<QString>& field) {
        return [&field](const ordered_json& v) {
            if (v.is_null())
                field.reset();
            else if (v.is_string())
                field = QString::fromStdString(v.get<std::string>());
            else
                return false;
            return true;
        };
    };

    take("first_open", boolean(first_open));
    take("user_name", [this](const ordered_json& v) {
        if (!v.is_string())
            return false;
        user_name = QString::fromStdString(v.get<std::string>());
        return true;
    });
    take("anim_duration", [this](const ordered_json& v) {
        // Older files hold a boolean here.
        if (v.is_boolean()) {
            anim_duration = v.get<bool>() ? 1 : 0;
            return true;
        }
        if (!fitsInt(v))
            return false;
        anim_duration = int(v.get<std::int64_t>());
        return true;
    });
    take("curr_interface", integer(curr_interface));
    take("player_pot_path", pathOrNull(player_pot_path));
    take("player_vlc_path", pathOrNull(player_vlc_path));
    take("idm_path", pathOrNull(idm_path));
    take("play_anim", boolean(play_anim));
    take("play_sound", boolean(play_sound));
    take("showClosingWarning", boolean(showClosingWarning));
    take("checkUpdate", boolean(checkUpdate));

    if (!bad.isEmpty())
        m_loadWarning = QStringLiteral("设置文件“%1”中的 %2 缺失或类型不对，这些设置已恢复默认值。%3")
                            .arg(m_path, bad.join(QStringLiteral("、")), brokenNote());
}

QString Configuration::keepBrokenCopy() const {
    const QFileInfo info(m_path);
    const QDir dir = info.absoluteDir();
    const QString prefix = info.fileName() + QStringLiteral(".broken-");

    // A file that stays broken over several starts is kept once, not once per start.
    QFile source(m_path);
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray content = source.readAll();
        const QStringList earlier = dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name);
        for (const QString& name : earlier) {
            QFile f(dir.filePath(name));
            if (f.size() == content.size() && f.open(QIODevice::ReadOnly) && f.readAll() == content)
                return name;
        }
    }

    const QString stamp = prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stamp;
    for (int n = 2; dir.exists(name); ++n)
        name = stamp + QLatin1Char('-') + QString::number(n);
    return QFile::copy(m_path, dir.filePath(name)) ? name : QString();
}

bool Configuration::save(QString* error) {
    if (!obj.is_object())
        obj = ordered_json::object();
    obj["first_open"] = first_open;
    obj["user_name"] = user_name.toStdString();
    obj["anim_duration"] = anim_duration;
    obj["curr_interface"] = curr_interface;
    obj["player_vlc_path"] = pathValue(player_vlc_path);
    obj["player_pot_path"] = pathValue(player_pot_path);
    obj["idm_path"] = pathValue(idm_path);
    obj["play_anim"] = play_anim;
    obj["play_sound"] = play_sound;
    obj["showClosingWarning"] = showClosingWarning;
    obj["checkUpdate"] = checkUpdate;

    const QByteArray line = serialize(obj);
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly) && file.write(line) == line.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("无法保存设置文件“%1”：%2").arg(m_path, file.errorString());
    file.cancelWriting();
    return false;
}

QByteArray Configuration::serialize(const nlohmann::ordered_json& value) {
    QByteArray out;
    writeValue(out, value);
    return out;
}
