#include "mainwindow/SourceChoice.h"

#include "base/UserPaths.h"
#include "common/ByName.h"
#include "common/ImageLoader.h"
#include "mainwindow/Consoles.h"
#include "mainwindow/SourceSelector.h"
#include "rules/MediaFinder.h"
#include "rules/RuleBook.h"
#include "rules/RuleFile.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"

#include <QFileInfo>
#include <QHash>
#include <QSignalBlocker>

SourceChoice::SourceChoice(QWidget* root, const NetContext& net, Consoles* consoles, QObject* parent)
    : QObject(parent), m_selector(byName<SourceSelector>(root, "comboSelectInterface")), m_net(net),
      m_consoles(consoles), crawlImpl(m_list.make(1, net)) {}

void SourceChoice::load() {
    // The rules shipped with an installed program, then the user's own: of two with one name, the
    // newer version wins, and of two equal versions the user's, the copy they may have edited. Beside
    // a portable program both are the same folder.
    const QString own = RuleBook::defaultFolder();
    const QString shipped = UserPaths::current().resourceHome() + QStringLiteral("/rules");
    QStringList folders;
    if (QFileInfo(shipped).isDir() &&
        QFileInfo(shipped).canonicalFilePath() != QFileInfo(own).canonicalFilePath())
        folders << shipped;
    folders << own;
    const LogSink console2 = m_consoles->sink();
    QStringList order;
    QHash<QString, Rule> byName;
    for (const QString& folder : folders) {
        // A missing folder is only a start without rules; anything else in its place is said.
        if (!QFileInfo::exists(folder))
            continue;
        RuleBook book(folder, Sources::reservedNames());
        book.load(console2);
        for (const Rule& rule : book.rules()) {
            if (!byName.contains(rule.name))
                order << rule.name;
            else if (RuleFile::compareVersions(rule.version, byName[rule.name].version) < 0)
                continue;
            byName.insert(rule.name, rule);
        }
    }
    for (const QString& name : order)
        addRule(byName.value(name));
    // Filled before the selector is connected: filling it is no switch.
    m_selector->clear();
    m_selector->addItems(m_list.selectorEntries());
    m_selectorFilled = true;
    connect(m_selector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SourceChoice::changeInterface);
}

int SourceChoice::interfaceIndex() const {
    return m_selector->currentIndex() + 1;
}

void SourceChoice::choose(int number) {
    if (number != interfaceIndex())
        m_selector->setCurrentIndex(number - 1);
}

void SourceChoice::chooseAll() {
    const int all = m_selector->findText(Sources::allName());
    if (all >= 0)
        m_selector->setCurrentIndex(all);
}

PlayerHeaders SourceChoice::headersOf(int number) const {
    PlayerHeaders headers = m_list.at(number).headers;
    // A built-in interface's videos are named by its sites' replies; its endpoints are the user's.
    if (number <= Sources::kBuiltIns)
        headers.addressPolicy = m_net.endpoints.strangerPolicy();
    return headers;
}

FollowCheck::AdapterFor SourceChoice::adapterFor() const {
    // A copy: the check's workers must not read the list the window may still add to.
    return [sources = m_list](const SourceKey& key, const NetContext& n) { return sources.makeFor(key, n); };
}

PlayOrigin SourceChoice::originOf(int number, const SearchItem& item) const {
    PlayOrigin origin;
    origin.number = number;
    origin.key = m_list.keyOf(number);
    origin.sourceName = m_list.at(number).name;
    origin.item = item;
    origin.adapter = m_list.make(number, m_net);
    origin.headers = headersOf(number);
    return origin;
}

QSet<int> SourceChoice::deprecatedNumbers() const {
    QSet<int> numbers;
    for (const QString& name : m_deprecatedRules)
        if (const int number = m_list.numberOf(name))
            numbers.insert(number);
    return numbers;
}

void SourceChoice::addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers,
                             const QString& label) {
    m_list.add(name, std::move(make), headers, label);
    if (m_selectorFilled)
        m_selector->insertItem(m_list.count() - 1, m_list.at(m_list.count()).shown());
    emit sourcesChanged();
}

void SourceChoice::addRule(const Rule& rule) {
    const int number = m_list.numberOf(rule.name);
    if (Sources::isReservedName(rule.name)) {
        m_consoles->sink()(QStringLiteral("规则“%1”与已有接口同名，未载入。").arg(rule.name));
        return;
    }
    const QString resolver = MediaFinder::defaultResolverPath();
    Sources::Factory make = [rule, resolver](const NetContext& n) {
        return std::make_shared<RuleAdapter>(rule, n, resolver);
    };
    ImageLoader::instance()->allowSite(rule.baseURL);
    const PlayerHeaders headers{rule.referer, rule.userAgent, rule.adBlocker,
                                AddressPolicy::stranger(rule.baseURL)};
    const QString label = RuleFile::displayName(rule);
    if (rule.deprecated)
        m_deprecatedRules.insert(rule.name);
    else
        m_deprecatedRules.remove(rule.name);
    if (number == 0) {
        addSource(rule.name, std::move(make), headers, label);
        return;
    }
    // A newer version of a listed rule: the next search of that source uses it.
    m_list.replace(number, std::move(make), headers, label);
    if (m_selectorFilled)
        m_selector->setItemText(number - 1, label);
    if (interfaceIndex() == number)
        crawlImpl = m_list.make(number, m_net);
    emit sourcesChanged();
}

void SourceChoice::removeRule(const QString& name) {
    const int number = m_list.numberOf(name);
    if (number <= Sources::kBuiltIns)
        return;
    const bool wasCurrent = interfaceIndex() == number;
    m_deprecatedRules.remove(name);
    m_list.remove(number);
    if (m_selectorFilled) {
        // Quietly: the switch that follows is made once, below.
        const QSignalBlocker block(m_selector);
        m_selector->removeItem(number - 1);
        if (wasCurrent)
            m_selector->setCurrentIndex(0);
    }
    if (wasCurrent)
        changeInterface();
    emit sourcesChanged();
}

void SourceChoice::changeInterface() {
    // A fresh adapter on every switch. The switch also wins over the source of the page on screen.
    crawlImpl = m_list.make(interfaceIndex(), m_net);
    emit switched();
}
