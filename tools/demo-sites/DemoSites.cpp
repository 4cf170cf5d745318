#include "DemoSites.h"

#include "CoverPainter.h"
#include "DemoCatalogue.h"
#include "DemoSite1.h"
#include "DemoSite2.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

ServedReply DemoSites::handle(const ServedRequest& request) {
    if (request.path == "/ssszz.php")
        return site1Search(request);
    if (request.path.startsWith("/cover/"))
        return cover(request);
    if (ServedReply r; DemoSite2::serve(request, &r))
        return r;
    if (ServedReply r; DemoSite1::serve(request, &r))
        return r;
    return ServedReply::notFound();
}

ServedReply DemoSites::site1Search(const ServedRequest& request) {
    const QString word = QString::fromUtf8(request.queryValue("q"));
    QJsonArray hits;
    for (const DemoSeries& s : DemoCatalogue::search(word)) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), s.id);
        o.insert(QStringLiteral("url"), QStringLiteral("/acg/%1/").arg(s.id));
        o.insert(QStringLiteral("thumb"),
                 QStringLiteral("http://%1/cover/%2.png").arg(QString::fromLatin1(coverHost())).arg(s.id));
        o.insert(QStringLiteral("title"), s.title);
        o.insert(QStringLiteral("lianzaijs"), s.latest);
        o.insert(QStringLiteral("area"), s.area);
        o.insert(QStringLiteral("time"), s.time);
        o.insert(QStringLiteral("star"), s.star);
        hits.append(o);
    }
    // The real API answers with a byte-order mark and a trailing line break; so does the demo.
    return ServedReply::text("\xEF\xBB\xBF" + QJsonDocument(hits).toJson(QJsonDocument::Compact) + "\n",
                             "text/html; charset=utf-8");
}

ServedReply DemoSites::cover(const ServedRequest& request) {
    static const QRegularExpression re(QStringLiteral("^/cover/(\\d+)\\.png$"));
    const auto m = re.match(QString::fromLatin1(request.path));
    if (!m.hasMatch())
        return ServedReply::notFound();
    ServedReply r = ServedReply::text(CoverPainter::png(m.captured(1).toInt()), "image/png");
    return r;
}
