#include "rules/RuleCookies.h"

#include "base/PrivateFolder.h"
#include "base/SafeFile.h"
#include "base/UserPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>

namespace {
// A kept file is a few kilobytes; anything larger was not written by us.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// Bytes a Cookie header can carry: printable ASCII without the separators of the header.
bool headerSafe(const QByteArray& text, bool name) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e || c == ';' || c == ',' || (name && (c == '=' || c == ' ')))
            return false;
    }
    return true;
}

QString hostOf(const Rule& rule) {
    return QUrl(rule.baseURL).host().toLower();
}

QString fileIn(const QString& folder, const QString& name, const Rule& rule) {
    const QByteArray key = name.toUtf8() + '\n' + hostOf(rule).toUtf8();
    return folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".json");
}

QString keptFolder() {
    // A portable layout's folders are relative to its resource home, which need not be where we are.
    const UserPaths& paths = UserPaths::current();
    const QString data = QDir(paths.resourceHome()).filePath(paths.dataDir());
    return PrivateFolder::keptFolder(data, QStringLiteral("rule-cookies"));
}
} // namespace

QByteArray RuleCookies::headerFor(const QUrl& url) const {
    const QString host = url.host().toLower();
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray header;
    for (const Cookie& c : cookies) {
        QString domain = c.domain.toLower();
        if (domain.startsWith(QLatin1Char('.')))
            domain.remove(0, 1);
        const bool hostMatches = host == domain || host.endsWith(QLatin1Char('.') + domain);
        const bool pathMatches = c.path.isEmpty() || path.startsWith(c.path);
        const bool live = c.expiresMs == 0 || c.expiresMs > now;
        const bool channel = !c.secure || url.scheme() == QLatin1String("https");
        if (!domain.isEmpty() && hostMatches && pathMatches && live && channel) {
            if (!header.isEmpty())
                header += "; ";
            header += c.name + '=' + c.value;
        }
    }
    return header;
}

RuleCookies RuleCookies::fromJson(const QJsonObject& json) {
    RuleCookies out;
    const QByteArray userAgent = json.value(QStringLiteral("userAgent")).toString().toUtf8();
    const bool control = std::any_of(userAgent.begin(), userAgent.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (userAgent.size() <= kMaxCookieBytes && !control)
        out.userAgent = userAgent;
    for (const QJsonValue& value : json.value(QStringLiteral("cookies")).toArray()) {
        if (out.cookies.size() >= kMaxCookies)
            break;
        const QJsonObject o = value.toObject();
        Cookie c;
        c.name = o.value(QStringLiteral("name")).toString().toUtf8();
        c.value = o.value(QStringLiteral("value")).toString().toUtf8();
        c.domain = o.value(QStringLiteral("domain")).toString();
        c.path = o.value(QStringLiteral("path")).toString();
        c.expiresMs = qint64(o.value(QStringLiteral("expiresMs")).toDouble());
        c.secure = o.value(QStringLiteral("secure")).toBool();
        if (c.name.isEmpty() || c.name.size() + c.value.size() > kMaxCookieBytes ||
            !headerSafe(c.name, true) || !headerSafe(c.value, false) || c.domain.size() > 255 ||
            c.expiresMs < 0)
            continue;
        out.cookies.append(c);
    }
    return out;
}

QJsonObject RuleCookies::toJson() const {
    QJsonArray list;
    for (const Cookie& c : cookies)
        list.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(c.name)},
                                {QStringLiteral("value"), QString::fromUtf8(c.value)},
                                {QStringLiteral("domain"), c.domain},
                                {QStringLiteral("path"), c.path},
                                {QStringLiteral("expiresMs"), double(c.expiresMs)},
                                {QStringLiteral("secure"), c.secure}});
    return {{QStringLiteral("userAgent"), QString::fromUtf8(userAgent)}, {QStringLiteral("cookies"), list}};
}

QString RuleCookies::fileOf(const Rule& rule) {
    const QString folder = keptFolder();
    return folder.isEmpty() ? QString() : fileIn(folder, rule.name, rule);
}

QString RuleCookies::legacyFileOf(const Rule& rule) {
    const QString folder = keptFolder();
    const QString lowered = rule.name.trimmed().toLower();
    return folder.isEmpty() || lowered == rule.name ? QString() : fileIn(folder, lowered, rule);
}

QString RuleCookies::readFileOf(const Rule& rule) {
    const QString path = fileOf(rule);
    // Kept before names were told apart by case: still the rule's until it is verified again.
    const QString legacy = legacyFileOf(rule);
    return !path.isEmpty() && !QFileInfo::exists(path) && !legacy.isEmpty() ? legacy : path;
}

RuleCookies RuleCookies::of(const Rule& rule) {
    const QString path = readFileOf(rule);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return RuleCookies();
    return fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

bool RuleCookies::save(const Rule& rule, QString* error) const {
    const QString path = fileOf(rule);
    if (path.isEmpty()) {
        *error = QStringLiteral("无法建立只有本用户可进入的文件夹");
        return false;
    }
    // The folder is the user's alone; the file is too, should it ever be copied out.
    return SafeFile::write(path, QJsonDocument(toJson()).toJson(QJsonDocument::Compact), error, true);
}

void RuleCookies::forget(const Rule& rule, const QStringList& inUse) {
    for (const QString& path : {fileOf(rule), legacyFileOf(rule)})
        if (!path.isEmpty() && !inUse.contains(path))
            QFile::remove(path);
}
