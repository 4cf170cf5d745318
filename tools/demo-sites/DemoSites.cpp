#include "DemoSites.h"

#include "CoverPainter.h"
#include "DemoApiSite.h"
#include "DemoBangumi.h"
#include "DemoCatalogue.h"
#include "DemoDanmaku.h"
#include "DemoRepository.h"
#include "DemoSite1.h"
#include "DemoSite2.h"
#include "DemoSite3.h"
#include "DemoSite4.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

ServedReply DemoSites::handle(const ServedRequest& request) {
    // First, since some of the dispatch below goes by path whatever the host.
    if (ServedReply r; DemoBangumi::serve(request, &r))
        return r;
    if (ServedReply r; DemoDanmaku::serve(request, &r))
        return r;
    if (request.path == "/ssszz.php")
        return site1Search(request);
    if (request.path.startsWith("/cover/"))
        return cover(request);
    if (ServedReply r; DemoRepository::serve(request, &r))
        return r;
    if (request.host == releaseHost())
        return request.path == releasePath()
                   ? ServedReply::text(releaseNotesPage(), "text/html; charset=utf-8")
                   : ServedReply::notFound();
    if (ServedReply r; DemoSite3::serve(request, &r))
        return r;
    if (ServedReply r; DemoSite4::serve(request, &r))
        return r;
    if (ServedReply r; DemoApiSite::serve(request, &r))
        return r;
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

QByteArray DemoSites::releaseNotesPage() {
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<title>Lumora Pro 更新日志</title>\n</head>\n<body>\n"
                          "<h1>Lumora Pro 更新日志</h1>\n"
                          "<h3 id=\"v1-3-0\">V1.3.0 正式版</h3>\n"
                          "<p>2020.05.10</p>\n"
                          "<ul>\n<li>1.示例站点里的新版本，只为演示更新提示</li>\n<li>...</li>\n</ul>\n"
                          "<h3 id=\"v1-2-0\">V1.2.0 正式版</h3>\n"
                          "<p>2020.04.27</p>\n"
                          "<ul>\n<li>1.添加备用播放器功能</li>\n<li>...</li>\n</ul>\n"
                          "</body>\n</html>\n")
        .toUtf8();
}
