#pragma once

#include <QString>
#include <utility>

// Which source a stored series came from: a built-in interface by its number (1, 2), or an added
// source by its name with interfaceIndex 0. A name stays put when rules come and go; a place in the
// selector does not. Rows written before sources had names keep the place they had (above 2, no name).
struct SourceKey {
    int interfaceIndex = 0;
    QString rule;

    // Implicit from a number: the built-in interfaces are still written as they always were.
    SourceKey(int interfaceIndex = 0, QString rule = {})
        : interfaceIndex(interfaceIndex), rule(std::move(rule)) {}

    bool operator==(const SourceKey& o) const { return interfaceIndex == o.interfaceIndex && rule == o.rule; }
    bool operator!=(const SourceKey& o) const { return !(*this == o); }
};
