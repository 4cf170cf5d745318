#pragma once

#include "base/EpisodeTable.h"
#include "net/HttpClient.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

// The contract of a source-website adapter. Adapters hold no mutable state (several workers may call
// one at once), never touch a widget and report failure by throwing Failure.
class CrawlUtil {
public:
    virtual ~CrawlUtil() = default;

    virtual QString search(const QString& searchword) const = 0;
    virtual QList<SearchItem> parseSearchResult(const nlohmann::json& json) const = 0;
    virtual EpisodeTable detail(const LogSink& func, const QString& url) const = 0;
    virtual QString getVideoUrl(const QString& url) const = 0;
    // Every list of episodes a series' page offers (a site's play sources), each with its name; the
    // first is what detail() returns. One unnamed list unless an adapter knows more.
    using Road = ::Road;
    virtual QList<Road> roads(const LogSink& func, const QString& url) const {
        return {{QString(), detail(func, url)}};
    }
    // Whether getVideoUrl takes an episode's web page (a rule's adapter finds the video in it); the
    // built-in interfaces refuse a page address.
    virtual bool playsPages() const { return false; }
    // result is the caller's own table, shared with the job; names are changed only through rename.
    virtual void getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                             const NameWriter& rename) const = 0;

    // The search text as JSON. A text that still starts with a byte-order mark is not JSON (the
    // parser would skip it silently).
    static nlohmann::json parseJson(const QString& text);
    // Nesting depth of value (a scalar is 0), counted without recursion; stops counting past limit.
    static int depthOf(const nlohmann::json& value, int limit);

    // Every match, in page order, of the pattern literals[0] (.*?) literals[1] ... (.*?) literals[n]
    // in the common Perl-style sense ("." stops at a line break), as the n gaps of each match. Runs in
    // linear time where a regular expression would rescan the rest of a long line from every start.
    static QVector<QStringList> scanGaps(const QString& text, const QStringList& literals,
                                         int maxMatches = -1);

    // The grab's new name for a numbered episode ("第" digits "集"): the number zero-filled to digits
    // places, the rest of the name dropped. Nothing for any other name; throws Failure when the part
    // between starts with a digit but is no whole number.
    static std::optional<QString> renamedEpisode(const QString& name, int digits);

protected:
    // The link grab of a site whose episode links each resolve to one address through getVideoUrl:
    // numbered names renamed in the caller's table, then one address per episode, a second apart,
    // appended to the download list on the desktop.
    void grabLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                   const NameWriter& rename) const;

    // The steps every site shares; an adapter adds its own addresses, patterns and headers.

    // One fresh request with the caller's limits and proxy, cancelled with the running job (the
    // contract's calls carry no token). The status is not looked at.
    static HttpResponse fetch(const HttpOptions& options, const QString& url,
                              const HttpHeaders& headers = {});
    static HttpResponse fetchByPost(const HttpOptions& options, const QString& url, const QByteArray& body,
                                    const HttpHeaders& headers = {});
    // The headers of a page request as the site's own browser would send them.
    static HttpHeaders browserHeaders(const QByteArray& userAgent);
    // Strict decoding; failureMessage is what the thrown Failure says.
    static QString utf8Text(const QByteArray& bytes, const QString& failureMessage);
    static QString gbkText(const QByteArray& bytes, const QString& failureMessage);
    // One value of a search record as text: a JSON string as it is, null as empty, anything else in
    // its JSON spelling when shallow. A missing key throws.
    static QString textField(const nlohmann::json& record, const char* key);
    // One SearchItem per record of a search reply that must be an array of objects; any other shape,
    // or a record that fails, fails the whole search.
    static QList<SearchItem> searchRecords(const nlohmann::json& json,
                                           const std::function<SearchItem(const nlohmann::json&)>& record);
    // The same for records of {url, cover, title}, the shape search() of a page-reading site returns.
    static QList<SearchItem> titledRecords(const nlohmann::json& json);
};
