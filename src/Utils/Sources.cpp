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

void Sources::replace(int number, Factory make, const PlayerHeaders& headers) {
    Source& source = m_sources[number - 1];
    source.make = std::move(make);
    source.headers = headers;
}

int Sources::numberOf(const QString& name) const {
    for (int i = 0; i < m_sources.size(); ++i)
        if (m_sources.at(i).name == name)
            return i + 1;
    return 0;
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
