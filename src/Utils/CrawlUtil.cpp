#include "Utils/CrawlUtil.h"

#include "Failure.h"

#include <utility>
#include <vector>

nlohmann::json CrawlUtil::parseJson(const QString& text) {
    if (text.startsWith(QChar(0xFEFF)))
        throw Failure(QStringLiteral("搜索结果以多余的字节顺序标记开头"));
    const QByteArray utf8 = text.toUtf8();
    nlohmann::json value = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw Failure(QStringLiteral("搜索结果不是 JSON"));
    return value;
}

int CrawlUtil::depthOf(const nlohmann::json& value, int limit) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        if (deepest > limit)
            return deepest;
        for (const auto& child : *v)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}
