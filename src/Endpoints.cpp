#include "Endpoints.h"

#include "UserPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

const std::vector<Endpoints::Key>& Endpoints::keys() {
    static const std::vector<Key> list = {
        {"URL", &Endpoints::URL},
        {"SITE1_ORIGIN", &Endpoints::SITE1_ORIGIN},
        {"RESOLVER1_URL", &Endpoints::RESOLVER1_URL},
        {"RESOLVER1_HOST", &Endpoints::RESOLVER1_HOST},
        {"PLAYER1_ORIGIN", &Endpoints::PLAYER1_ORIGIN},
        {"SITE2_ORIGIN", &Endpoints::SITE2_ORIGIN},
        {"UPDATE_PAGE_URL", &Endpoints::UPDATE_PAGE_URL},
        {"OPEN_SOURCE", &Endpoints::OPEN_SOURCE},
        {"TUTORIAL", &Endpoints::TUTORIAL},
        {"DOWNLOAD_LINK", &Endpoints::DOWNLOAD_LINK},
        {"RULES_REPOSITORY", &Endpoints::RULES_REPOSITORY},
        {"BANGUMI_API", &Endpoints::BANGUMI_API},
        {"proxy", &Endpoints::proxy},
    };
    return list;
}

Endpoints Endpoints::defaults() {
    Endpoints e;
    e.URL = QStringLiteral("http://api.anime-site1.com/ssszz.php");
    e.SITE1_ORIGIN = QStringLiteral("http://www.anime-site1.com");
    e.RESOLVER1_URL = QStringLiteral("http://jx.anime-site1.com/testapi888.php");
    e.RESOLVER1_HOST = QStringLiteral("jx.anime-site1.com");
    e.PLAYER1_ORIGIN = QStringLiteral("http://player.anime-site1.com");
    e.SITE2_ORIGIN = QStringLiteral("http://www.anime-site2.net");
    e.UPDATE_PAGE_URL = QStringLiteral("https://lumora.example.org/releases.html");
    e.OPEN_SOURCE = QStringLiteral("https://lumora.example.org/source");
    e.TUTORIAL = QStringLiteral("https://lumora.example.org/tutorial");
    e.DOWNLOAD_LINK = QStringLiteral("https://lumora.example.org/download");
    e.RULES_REPOSITORY = QStringLiteral("https://raw.githubusercontent.com/Predidit/KazumiRules/main/");
    e.BANGUMI_API = QStringLiteral("https://api.bgm.tv");
    return e;
}

AddressPolicy Endpoints::strangerPolicy() const {
    AddressPolicy policy = AddressPolicy::stranger();
    for (const Key& key : keys())
        if (key.field != &Endpoints::proxy)
            policy.allow(this->*key.field);
    return policy;
}

Endpoints Endpoints::fromFile(const QString& path, QString* error) {
    Endpoints e = defaults();
    QFile f(path);
    if (!f.exists())
        return e;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return e;
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON object; using the built-in addresses").arg(path);
        return e;
    }
    const QJsonObject o = doc.object();
    QStringList bad;
    for (const Key& key : keys()) {
        const QString name = QString::fromLatin1(key.name);
        const auto it = o.constFind(name);
        if (it == o.constEnd())
            continue;
        if (it.value().isString())
            e.*key.field = it.value().toString();
        else
            bad << name;
    }
    if (!bad.isEmpty() && error)
        *error = QStringLiteral("%1: ignored keys that are not strings: %2")
                     .arg(path, bad.join(QStringLiteral(", ")));
    return e;
}

QJsonObject Endpoints::toJson() const {
    QJsonObject o;
    for (const Key& key : keys())
        o.insert(QString::fromLatin1(key.name), this->*key.field);
    return o;
}

const Endpoints& Endpoints::current() {
    static const Endpoints instance = [] {
        QString error;
        Endpoints e = fromFile(UserPaths::current().endpointsFile(), &error);
        if (!error.isEmpty())
            std::fprintf(stderr, "lumora: %s\n", error.toLocal8Bit().constData());
        return e;
    }();
    return instance;
}
