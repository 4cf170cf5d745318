// A rule repository's catalogue (index.json) as a server sends it: read, its entries checked.
#include "FuzzSupport.h"

#include "rules/RuleCatalogue.h"
#include "rules/RuleRepository.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = QStringLiteral("https://rules.example/r/");
    QList<CatalogueEntry> entries;
    QStringList skipped;
    QString reason;
    if (!RuleCatalogue::parse(fuzz::bytes(data, size), &entries, &skipped, &reason)) {
        if (reason.isEmpty())
            fuzz::mismatch("refused without a reason", QString(), QString());
        return 0;
    }
    if (entries.size() > RuleCatalogue::kMaxEntries)
        fuzz::mismatch("more entries than the limit", QString::number(RuleCatalogue::kMaxEntries),
                       QString::number(entries.size()));
    // Every entry taken names a rule inside the folder and nowhere else.
    for (const CatalogueEntry& entry : entries) {
        const QString address = RuleRepository::ruleAddress(folder, entry.name);
        if (entry.name.isEmpty() || entry.version.isEmpty() || !address.startsWith(folder) ||
            address.mid(folder.size()).contains(QLatin1Char('/')))
            fuzz::mismatch("entry escapes its folder", folder, address);
    }
    return 0;
}
