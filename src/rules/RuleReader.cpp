#include "rules/RuleReader.h"

#include "rules/HtmlPage.h"

#include <QRegularExpression>
#include <QUrl>
#include <libxml/tree.h>

namespace {

// A road's own label longer than this is the text of its episodes, not a name.
constexpr int kMaxRoadName = 40;

// The text directly inside a road node, without its episodes' text.
QString ownText(xmlNodePtr node) {
    QString text;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_TEXT_NODE && child->content)
            text += QString::fromUtf8(reinterpret_cast<const char*>(child->content));
    return text.simplified();
}

// A link as the rule's site means it: resolved against baseURL, and on baseURL's own host with its
// scheme (a site behind https still writes http:// links to itself).
QString linkFor(const Rule& rule, const QString& href) {
    const QString url = HtmlPage::resolveLink(rule.baseURL, href);
    if (url.isEmpty())
        return url;
    const QUrl base(rule.baseURL);
    QUrl link(url);
    if (link.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
        link.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0) {
        // The port written for the other scheme goes with it.
        if (link.port() == (link.scheme() == QLatin1String("https") ? 443 : 80))
            link.setPort(-1);
        link.setScheme(base.scheme().toLower());
    }
    return link.toString(QUrl::FullyEncoded);
}

// An episode's name: its text without any white space.
QString episodeName(xmlNodePtr node) {
    QString name = HtmlPage::textOf(node);
    name.remove(QLatin1Char(' '));
    return name;
}

} // namespace

RuleReader::SearchPage RuleReader::searchPage(const Rule& rule, const QByteArray& body,
                                              const QByteArray& contentType) {
    const HtmlPage page(body, rule.encoding, contentType);
    SearchPage out;
    if (challenged(rule, page)) {
        out.challenged = true;
        return out;
    }
    const HtmlPage::Nodes list = page.select(rule.searchList);
    out.capped = list.capped;
    for (int i = 0; i < list.nodes.size(); ++i) {
        xmlNodePtr node = list.nodes.at(i);
        const QString title = HtmlPage::textOf(page.first(rule.searchName, node));
        const QString href = HtmlPage::linkOf(page.first(rule.searchResult, node), "href");
        const QString url = linkFor(rule, href);
        if (title.isEmpty()) {
            out.skipped.append(QStringLiteral("第 %1 项：没有名称").arg(i + 1));
            continue;
        }
        if (url.isEmpty()) {
            out.skipped.append(
                href.isEmpty()
                    ? QStringLiteral("第 %1 项：没有链接").arg(i + 1)
                    : QStringLiteral("第 %1 项：链接不是 http(s) 地址：%2").arg(i + 1).arg(href.left(200)));
            continue;
        }
        QString cover;
        if (!rule.searchImg.isEmpty())
            cover = linkFor(rule, HtmlPage::linkOf(page.first(rule.searchImg, node), "src"));
        out.hits.append({title, url, cover});
    }
    if (out.capped)
        out.skipped.append(QStringLiteral("结果超过 %1 项，其余未读").arg(HtmlPage::kMaxResults));
    return out;
}

bool RuleReader::challenged(const Rule& rule, const HtmlPage& page) {
    if (!rule.antiCrawler)
        return false;
    const QString& value = rule.captchaDetectValue;
    if (!value.isEmpty()) {
        switch (rule.captchaDetectType) {
        case 1:
            return page.first(value, nullptr) != nullptr;
        case 2:
            return page.text().contains(value);
        case 3:
            return QRegularExpression(value, QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption)
                .match(page.text())
                .hasMatch();
        default:
            break;
        }
    }
    for (const QString* xpath : {&rule.captchaImage, &rule.captchaButton})
        if (!xpath->trimmed().isEmpty() && page.first(*xpath, nullptr))
            return true;
    return false;
}

QList<Road> RuleReader::roads(const Rule& rule, const QByteArray& body, const QByteArray& contentType) {
    const HtmlPage page(body, rule.encoding, contentType);
    QList<Road> roads;
    for (xmlNodePtr road : page.select(rule.chapterRoads, nullptr, kMaxRoads).nodes) {
        EpisodeTable table;
        for (xmlNodePtr episode : page.select(rule.chapterResult, road, HtmlPage::kMaxEpisodes).nodes) {
            const QString link = linkFor(rule, HtmlPage::linkOf(episode, "href"));
            if (link.isEmpty())
                continue;
            QString name = episodeName(episode);
            if (name.isEmpty() || name == link)
                name = QStringLiteral("第%1集").arg(table.size() + 1);
            table.insert(table.size() + 1, qMakePair(name, link));
        }
        if (table.isEmpty())
            continue;
        const QString label = ownText(road);
        roads.append(qMakePair(label.isEmpty() || label.size() > kMaxRoadName
                                   ? QStringLiteral("线路%1").arg(roads.size() + 1)
                                   : label,
                               table));
    }
    return roads;
}
