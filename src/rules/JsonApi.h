#pragma once

#include "base/EpisodeTable.h"
#include "net/HttpTypes.h"
#include "rules/RuleReader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Sources read through a JSON API (searchMode / chapterMode "api"): the request a rule describes,
// with its templates filled in, and the reply read with the rule's JSONPath expressions. Replies are
// parsed in this process, so they are capped well below the page cap: a parse takes about ten times
// a reply's size.
class JsonApi {
public:
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;
    // Lines about left-out items said per reply; the rest are counted.
    static constexpr int kMaxSkippedLines = 20;

    using Pairs = QList<QPair<QString, QString>>;
    struct Request {
        QString method = QStringLiteral("GET");
        QString url;
        Pairs query;
        Pairs headers;
        QString bodyType; // "none", "json" or "form"
        nlohmann::ordered_json body;
    };
    struct Search {
        Request request;
        QString listPath = QStringLiteral("$.data[*]");
        QString namePath = QStringLiteral("$.name");
        QString sourcePath = QStringLiteral("$.url");
    };
    struct Chapters {
        Request request;
        bool delimited = false; // format "delimited": roads and episodes written in one text each
        QString roadsPath, roadNamePath, episodesPath, episodeNamePath, episodeUrlPath;
        QString roadNamesPath, roadEpisodesPath;
        Pairs variables; // name, path: read from the reply, each must match
        bool episodePage = false;
        QString pageUrl;
        Pairs pageQuery;
    };
    // A request as it goes out.
    struct Built {
        bool post = false;
        QString url;
        QByteArray body;
        HttpHeaders headers; // the rule's own, and the body's type
    };
    using Values = QHash<QString, QString>;

    // The configs as the rule keeps them (compact JSON text); false and *reason when one is not usable.
    static bool searchConfig(const QByteArray& config, Search* out, QString* reason);
    static bool chaptersConfig(const QByteArray& config, Chapters* out, QString* reason);

    // The request with the templates of values filled in; relative addresses resolve against base.
    // Throws Failure when the address is not http(s).
    static Built build(const Request& request, const Values& values, const QString& base);

    struct SearchRead {
        QList<RuleReader::Hit> hits;
        QStringList steps;   // each path's matches, for the rule tester
        QStringList skipped; // items left out, with the reason
    };
    // sourceIsLink: the source is a page address (chapters read from pages), resolved against base.
    static SearchRead readSearch(const Search& search, const QByteArray& reply, bool sourceIsLink,
                                 const QString& base);
    struct RoadsRead {
        QList<Road> roads;
        QStringList steps;
    };
    static RoadsRead readRoads(const Chapters& chapters, const QByteArray& reply, const QString& source,
                               const QString& base);

    // The reply as JSON. Throws Failure when it is too large, too deep or not JSON.
    static nlohmann::ordered_json parseReply(const QByteArray& reply);
};
