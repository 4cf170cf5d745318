#include "base/Endpoints.h"

#include "base/UserPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
        {"DANMAKU_API", &Endpoints::DANMAKU_API},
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
    e.DANMAKU_API = QStringLiteral("https://api.dandanplay.net");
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
            *error =
                QStringLiteral("接口地址文件“%1”无法读取（%2），已改用内置地址。").arg(path, f.errorString());
        return e;
    }
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (!doc.isObject()) {
        if (error)
            *error =
                QStringLiteral("接口地址文件“%1”不是有效的 JSON 对象（%2），已改用内置地址。")
                    .arg(path,
                         perr.error != QJsonParseError::NoError
                             ? QStringLiteral("第 %1 个字节处：%2").arg(perr.offset).arg(perr.errorString())
                             : QStringLiteral("内容不是对象"));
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
        *error = QStringLiteral("接口地址文件“%1”中的 %2 不是文本，已忽略，这些地址用内置的。")
                     .arg(path, bad.join(QStringLiteral("、")));
    return e;
}

QJsonObject Endpoints::toJson() const {
    QJsonObject o;
    for (const Key& key : keys())
        o.insert(QString::fromLatin1(key.name), this->*key.field);
    return o;
}

namespace {
struct Loaded {
    Endpoints endpoints;
    QString problem;
};

const Loaded& loaded() {
    static const Loaded instance = [] {
        Loaded l;
        l.endpoints = Endpoints::fromFile(UserPaths::current().endpointsFile(), &l.problem);
        return l;
    }();
    return instance;
}
} // namespace

const Endpoints& Endpoints::current() {
    return loaded().endpoints;
}

QString Endpoints::currentProblem() {
    return loaded().problem;
}
