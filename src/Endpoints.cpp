#include "Endpoints.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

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
    return e;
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
    auto take = [&](const char* key, QString& field) {
        const QString k = QString::fromLatin1(key);
        if (!o.contains(k))
            return;
        if (o.value(k).isString())
            field = o.value(k).toString();
        else
            bad << k;
    };
    take("URL", e.URL);
    take("SITE1_ORIGIN", e.SITE1_ORIGIN);
    take("RESOLVER1_URL", e.RESOLVER1_URL);
    take("RESOLVER1_HOST", e.RESOLVER1_HOST);
    take("PLAYER1_ORIGIN", e.PLAYER1_ORIGIN);
    take("SITE2_ORIGIN", e.SITE2_ORIGIN);
    take("UPDATE_PAGE_URL", e.UPDATE_PAGE_URL);
    take("OPEN_SOURCE", e.OPEN_SOURCE);
    take("TUTORIAL", e.TUTORIAL);
    take("DOWNLOAD_LINK", e.DOWNLOAD_LINK);
    take("proxy", e.proxy);
    if (!bad.isEmpty() && error)
        *error = QStringLiteral("%1: ignored keys that are not strings: %2").arg(path, bad.join(QStringLiteral(", ")));
    return e;
}

const Endpoints& Endpoints::current() {
    static const Endpoints instance = [] {
        QString error;
        Endpoints e = fromFile(filePath(), &error);
        if (!error.isEmpty())
            std::fprintf(stderr, "lumora: %s\n", error.toLocal8Bit().constData());
        return e;
    }();
    return instance;
}
