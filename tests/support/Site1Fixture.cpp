#include "Site1Fixture.h"

#include "base/Endpoints.h"

#include <QRegularExpression>

Site1Fixture::Site1Fixture() : m_server([this](const ServedRequest& r) { return reply(r); }) {
    m_server.listen();
}

void Site1Fixture::setSeries(int id, const Series& series) {
    QMutexLocker lock(&m_mutex);
    m_series.insert(id, series);
}

void Site1Fixture::setSearchReply(const QByteArray& json) {
    QMutexLocker lock(&m_mutex);
    m_searchReply = json;
}

void Site1Fixture::setResolverBody(const QByteArray& body, int delayMs) {
    QMutexLocker lock(&m_mutex);
    m_resolverBody = body;
    m_resolverDelay = delayMs;
}

void Site1Fixture::setStreams(int id, const QList<int>& episodes) {
    QMutexLocker lock(&m_mutex);
    m_streams.insert(id, episodes);
}

void Site1Fixture::setResolverDelay(const QByteArray& suffix, int delayMs) {
    QMutexLocker lock(&m_mutex);
    m_suffixDelay.insert(suffix, delayMs);
}

void Site1Fixture::removeSeries(int id) {
    QMutexLocker lock(&m_mutex);
    m_series.remove(id);
}

QString Site1Fixture::seriesUrl(int id) {
    return Endpoints::defaults().SITE1_ORIGIN + QStringLiteral("/acg/%1/").arg(id);
}

ServedReply Site1Fixture::reply(const ServedRequest& request) {
    QMutexLocker lock(&m_mutex);
    const QString path = QString::fromUtf8(request.path);
    if (path == QLatin1String("/ssszz.php"))
        return ServedReply::text(m_searchReply, "application/json");
    if (path == QLatin1String("/testapi888.php")) {
        const QByteArray suffix = request.queryValue("url");
        ServedReply r;
        r.body = m_resolverBody.isNull()
                     ? "{\"code\":200,\"url\":\"http:\\/\\/media.anime-site1.com\\/v\\/" + suffix + "\"}"
                     : m_resolverBody;
        r.contentType = "application/json";
        r.gzip = true;
        r.delayMs = m_suffixDelay.value(suffix, m_resolverDelay);
        return r;
    }
    static const QRegularExpression page(QStringLiteral("^/acg/(\\d+)/(1\\.html)?$"));
    static const QRegularExpression script(QStringLiteral("^/js/(\\d+)\\.js$"));
    if (const auto m = page.match(path); m.hasMatch() && m_series.contains(m.captured(1).toInt())) {
        const int id = m.captured(1).toInt();
        const Series& s = m_series[id];
        if (m.captured(2).isEmpty()) {
            QByteArray html = "<html><body><ul>\n";
            for (int i = 0; i < s.names.size(); ++i)
                html += QStringLiteral("<li><a href=\"/acg/%1/%2.html\">%3</a></li>\n")
                            .arg(id)
                            .arg(i + 1)
                            .arg(s.names[i])
                            .toUtf8();
            html += "</ul></body></html>";
            ServedReply r = ServedReply::text(html, "text/html; charset=utf-8");
            r.delayMs = s.delayMs;
            return r;
        }
        QByteArray html = "<html><head><title>1</title>";
        if (!s.noScript)
            html += QStringLiteral("</head><script type=\"text/javascript\" "
                                   "src=\"http://www.anime-site1.com/js/%1.js\"></script>")
                        .arg(id)
                        .toUtf8();
        else
            html += "</head>";
        return ServedReply::text(html + "<body></body></html>", "text/html");
    }
    if (const auto m = script.match(path); m.hasMatch() && m_series.contains(m.captured(1).toInt())) {
        const int id = m.captured(1).toInt();
        QByteArray js;
        for (int i = 1; i <= m_series[id].names.size(); ++i)
            js += QStringLiteral("urls[%1]=\"s%2e%1.%3,x\";\n")
                      .arg(i)
                      .arg(id)
                      .arg(m_streams.value(id).contains(i) ? QStringLiteral("m3u8") : QStringLiteral("mp4"))
                      .toUtf8();
        return ServedReply::text(js, "application/javascript");
    }
    return ServedReply::notFound();
}
