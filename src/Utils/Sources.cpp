#include "Utils/Sources.h"

#include "Utils/CrawlInterfaces/CrawlImpl_01.h"
#include "Utils/CrawlInterfaces/CrawlImpl_02.h"

Sources Sources::standard() {
    Sources sources;
    sources.add(QStringLiteral("接口1"),
                [](const NetContext& net) { return std::make_shared<CrawlImpl_01>(net); });
    sources.add(QStringLiteral("接口2"),
                [](const NetContext& net) { return std::make_shared<CrawlImpl_02>(net); });
    return sources;
}

void Sources::add(const QString& name, Factory make, const PlayerHeaders& headers) {
    m_sources.push_back({name, std::move(make), headers});
}

std::shared_ptr<CrawlUtil> Sources::make(int number, const NetContext& net) const {
    return at(has(number) ? number : 1).make(net);
}

QStringList Sources::selectorEntries() const {
    QStringList entries;
    for (const Source& source : m_sources)
        entries << source.name;
    entries << allName();
    return entries;
}
