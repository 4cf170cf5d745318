#pragma once

#include "base/NetContext.h"
#include "sources/CrawlUtil.h"
#include "sources/PlayerHeaders.h"
#include "sources/SourceKey.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

// The sources the window can search, in the order of the interface selector: "接口1", "接口2", then
// whatever is added. Numbers count from 1, like the selector's interfaces; the selector's last entry,
// "全部接口", stands for all of them at once and is no source itself.
class Sources {
public:
    using Factory = std::function<std::shared_ptr<CrawlUtil>(const NetContext&)>;

    struct Source {
        QString name;
        Factory make;
        // Sent with the video address to the player.
        PlayerHeaders headers;
        // What the selector shows when it differs from the name (a deprecated rule says so).
        QString label;

        QString shown() const { return label.isEmpty() ? name : label; }
    };

    // The two built-in interfaces, numbers 1..kBuiltIns.
    static constexpr int kBuiltIns = 2;
    static Sources standard();

    // Appends a source; it gets the next number.
    void add(const QString& name, Factory make, const PlayerHeaders& headers = {}, const QString& label = {});

    // Puts a new make, headers and label in source number's place; its name and number stay.
    void replace(int number, Factory make, const PlayerHeaders& headers = {}, const QString& label = {});
    // Takes source number (not a built-in) out of the list; the sources after it move up one.
    void remove(int number);
    // The number of the source called name, or 0.
    int numberOf(const QString& name) const;

    // What the history and the follows record a source as: a built-in by its number, any other by its
    // name, which stays when sources are added or removed before it.
    SourceKey keyOf(int number) const;
    // The number of the source recorded as key, or 0 when none loaded now is that one.
    int numberFor(const SourceKey& key) const;
    // A fresh adapter of the source recorded as key; null when it is not loaded, never another one.
    std::shared_ptr<CrawlUtil> makeFor(const SourceKey& key, const NetContext& net) const;
    // Why a series recorded as key cannot be opened now (numberFor() gave 0).
    static QString unavailable(const SourceKey& key);
    // What a stored key is called where the user reads it: the rule's name, or the built-in's.
    static QString nameOf(const SourceKey& key);
    // Names of the selector's own entries, which no added source may take.
    static bool isReservedName(const QString& name);
    static QStringList reservedNames();

    int count() const { return m_sources.size(); }
    // Whether number names a source (1..count()).
    bool has(int number) const { return number >= 1 && number <= count(); }
    // number must name a source.
    const Source& at(int number) const { return m_sources.at(number - 1); }
    // A fresh adapter of source number, or of the first source when number names none.
    std::shared_ptr<CrawlUtil> make(int number, const NetContext& net) const;

    // The selector's entries: every source's name, then allName().
    QStringList selectorEntries() const;
    static QString allName() { return QStringLiteral("全部接口"); }

private:
    QVector<Source> m_sources;
};
