#include "sources/Sources.h"

#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "sources/CrawlInterfaces/CrawlImpl_02.h"

#include <algorithm>
#include <iterator>

namespace {

const QString kBuiltInNames[Sources::kBuiltIns] = {QStringLiteral("接口1"), QStringLiteral("接口2")};

} // namespace

Sources Sources::standard() {
    Sources sources;
    sources.add(kBuiltInNames[0], [](const NetContext& net) { return std::make_shared<CrawlImpl_01>(net); });
    sources.add(kBuiltInNames[1], [](const NetContext& net) { return std::make_shared<CrawlImpl_02>(net); });
    return sources;
}

void Sources::add(const QString& name, Factory make, const PlayerHeaders& headers, const QString& label) {
    m_sources.push_back({name, std::move(make), headers, label});
}

void Sources::replace(int number, Factory make, const PlayerHeaders& headers, const QString& label) {
    Source& source = m_sources[number - 1];
    source.make = std::move(make);
    source.headers = headers;
    source.label = label;
}

void Sources::remove(int number) {
    if (number > kBuiltIns && has(number))
        m_sources.remove(number - 1);
}

int Sources::numberOf(const QString& name) const {
    for (int i = 0; i < m_sources.size(); ++i)
        if (m_sources.at(i).name == name)
            return i + 1;
    return 0;
}

SourceKey Sources::keyOf(int number) const {
    if (number >= 1 && number <= kBuiltIns)
        return number;
    return has(number) ? SourceKey(0, at(number).name) : SourceKey();
}

int Sources::numberFor(const SourceKey& key) const {
    if (key.interfaceIndex >= 1 && key.interfaceIndex <= kBuiltIns)
        return has(key.interfaceIndex) ? key.interfaceIndex : 0;
    // A row from before sources had names says only where its source stood then; another source may
    // stand there now.
    if (key.interfaceIndex != 0 || key.rule.isEmpty())
        return 0;
    const int number = numberOf(key.rule);
    return number > kBuiltIns ? number : 0;
}

std::shared_ptr<CrawlUtil> Sources::makeFor(const SourceKey& key, const NetContext& net) const {
    const int number = numberFor(key);
    return number > 0 ? at(number).make(net) : nullptr;
}

QString Sources::unavailable(const SourceKey& key) {
    if (!key.rule.isEmpty())
        return QStringLiteral("规则「%1」未加载").arg(key.rule);
    return QStringLiteral("这条旧记录只记下了第 %1 个接口，未记下规则名称，无法确定来源")
        .arg(key.interfaceIndex);
}

QString Sources::nameOf(const SourceKey& key) {
    if (!key.rule.isEmpty())
        return key.rule;
    if (key.interfaceIndex >= 1 && key.interfaceIndex <= kBuiltIns)
        return kBuiltInNames[key.interfaceIndex - 1];
    return QStringLiteral("第 %1 个接口").arg(key.interfaceIndex);
}

bool Sources::isReservedName(const QString& name) {
    return reservedNames().contains(name);
}

QStringList Sources::reservedNames() {
    QStringList names(std::begin(kBuiltInNames), std::end(kBuiltInNames));
    names << allName();
    return names;
}

std::shared_ptr<CrawlUtil> Sources::make(int number, const NetContext& net) const {
    return at(has(number) ? number : 1).make(net);
}

QStringList Sources::selectorEntries() const {
    QStringList entries;
    for (const Source& source : m_sources)
        entries << source.shown();
    entries << allName();
    return entries;
}
