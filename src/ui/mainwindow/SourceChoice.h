#pragma once

#include "base/NetContext.h"
#include "library/FollowCheck.h"
#include "player/PlayOrigin.h"
#include "rules/Rule.h"
#include "sources/CrawlUtil.h"
#include "sources/Sources.h"

#include <QObject>
#include <QSet>
#include <memory>

class Consoles;
class SourceSelector;
class QWidget;

// The sources of the interface selector and the one chosen: the built-in interfaces, then every rule
// as a source; "全部接口" searches them all.
class SourceChoice : public QObject {
    Q_OBJECT
public:
    SourceChoice(QWidget* root, const NetContext& net, Consoles* consoles, QObject* parent = nullptr);

    // Every rule file becomes a source after the built-in interfaces; then the selector is filled.
    void load();

    const Sources& sources() const { return m_list; }
    // The adapter of the source chosen; "全部接口" and no choice at all leave the first source's.
    const std::shared_ptr<CrawlUtil>& current() const { return crawlImpl; }
    // The selector's choice, counted from 1 like the interfaces themselves.
    int interfaceIndex() const;
    // True while the selector stands on "全部接口".
    bool allSourcesChosen() const { return interfaceIndex() == m_list.count() + 1; }
    // Chooses source number (from 1) in the selector; a switch when it was another.
    void choose(int number);
    void chooseAll();
    // What source number sends with its videos, and which addresses it may hand to a player.
    PlayerHeaders headersOf(int number) const;
    // Adapters of the sources as they are now, for work off the GUI thread; none for a number that
    // names no source.
    FollowCheck::AdapterFor adapterFor() const;
    // Source number's series item, as a play from it starts.
    PlayOrigin originOf(int number, const SearchItem& item) const;
    // Rules the repository marks deprecated, by number: left out of "全部接口".
    QSet<int> deprecatedNumbers() const;

    // Appends a source to the list and to the selector, before "全部接口".
    void addSource(const QString& name, Sources::Factory make, const PlayerHeaders& headers = {},
                   const QString& label = {});
    // A rule as a source: appended, or in place of the rule source of its name (a newer version).
    // A rule named like a built-in interface is refused with a line on console 2.
    void addRule(const Rule& rule);
    // A rule source taken out of the list and the selector (its file was deleted); the selector
    // goes back to the first interface when it stood on it.
    void removeRule(const QString& name);
    // A fresh adapter for the source chosen; running workers keep the one they started with.
    void changeInterface();

signals:
    // A source was added, replaced or removed.
    void sourcesChanged();
    // The user chose another source (or the one chosen went away).
    void switched();

private:
    SourceSelector* m_selector;
    NetContext m_net;
    Consoles* m_consoles;
    Sources m_list = Sources::standard();
    bool m_selectorFilled = false;
    std::shared_ptr<CrawlUtil> crawlImpl;
    // Names of the rules the repository marks deprecated.
    QSet<QString> m_deprecatedRules;
};
