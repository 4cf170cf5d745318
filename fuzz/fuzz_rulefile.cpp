// A rule file or share text as the user imports it: read and checked, never trusted.
#include "FuzzSupport.h"

#include "rules/HtmlPage.h"
#include "rules/RuleFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (HtmlPage::globalInit(), true);
    (void)ready;
    const QByteArray bytes = fuzz::bytes(data, size);
    Rule rule;
    QString reason;
    if (RuleFile::parse(bytes, &rule, &reason)) {
        // What was accepted keeps its promises.
        if (!HtmlPage::isWebAddress(rule.baseURL) || rule.name.isEmpty())
            fuzz::mismatch("accepted rule breaks its checks", QString(), rule.baseURL);
    } else if (reason.isEmpty()) {
        fuzz::mismatch("refused without a reason", QString(), QString());
    }
    QByteArray json;
    if (RuleFile::fromShareText(fuzz::text(data, size), &rule, &reason, &json) &&
        !RuleFile::parse(json, nullptr, nullptr))
        fuzz::mismatch("share text's JSON does not read back", QString::fromUtf8(json), reason);
    return 0;
}
