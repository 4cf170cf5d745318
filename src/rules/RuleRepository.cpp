#include "rules/RuleRepository.h"

#include "base/TextUtil.h"
#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/CatalogueCache.h"
#include "rules/HtmlPage.h"
#include "rules/JsonApi.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "rules/RuleCatalogue.h"
#include "rules/RuleFile.h"

#include <QFile>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

QString shown(const QString& text) {
    return TextUtil::elide(text, 80);
}

// The api a rule text asks for, when it is a number we can read; 0 otherwise.
qint64 apiOf(const QByteArray& text) {
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t depth = [&tooDeep](int d, nlohmann::json::parse_event_t,
                                                               nlohmann::json&) {
        tooDeep = tooDeep || d > RuleFile::kMaxDepth;
        return !tooDeep;
    };
    const nlohmann::json json = nlohmann::json::parse(text.constBegin(), text.constEnd(), depth, false);
    if (tooDeep || !json.is_object())
        return 0;
    const auto it = json.find("api");
    if (it == json.end())
        return 0;
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<qint64>();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>()).trimmed().toLongLong();
    return 0;
}

QByteArray fileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(RuleFile::kMaxBytes + 1);
}

QString orNone(const QString& text) {
    return text.isEmpty() ? QStringLiteral("（无）") : shown(text);
}

// Host and port of url as requested from a rule whose pages are at base.
QString placeOf(const QString& url, const QString& base) {
    const QUrl u = QUrl(base).resolved(QUrl(url.trimmed()));
    return u.port() < 0 ? u.host() : QStringLiteral("%1:%2").arg(u.host()).arg(u.port());
}

// The places the rule's JSON requests go to, and the headers they carry.
struct ApiReach {
    QStringList places;
    QStringList headers;
};

ApiReach apiReachOf(const Rule& rule) {
    ApiReach reach;
    const auto add = [&](const JsonApi::Request& request) {
        reach.places << placeOf(request.url, rule.baseURL);
        for (const auto& [name, value] : request.headers)
            reach.headers << QStringLiteral("%1: %2").arg(name, value);
    };
    QString unused;
    JsonApi::Search search;
    if (!rule.searchApiConfig.isEmpty() && JsonApi::searchConfig(rule.searchApiConfig, &search, &unused))
        add(search.request);
    JsonApi::Chapters chapters;
    if (!rule.chapterApiConfig.isEmpty() &&
        JsonApi::chaptersConfig(rule.chapterApiConfig, &chapters, &unused)) {
        add(chapters.request);
        if (chapters.episodePage)
            reach.places << placeOf(chapters.pageUrl, rule.baseURL);
    }
    reach.places.removeDuplicates();
    reach.places.sort();
    return reach;
}

} // namespace

QString RuleRepository::folderAddress(const QString& address) {
    QString folder = address.trimmed();
    if (!HtmlPage::isWebAddress(folder))
        return QString();
    const QUrl url(folder);
    if (url.hasQuery() || url.hasFragment())
        return QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString RuleRepository::ruleAddress(const QString& folder, const QString& name) {
    if (folder.isEmpty() || name.isEmpty() || !RuleCatalogue::safeName(name))
        return QString();
    return folder + QString::fromLatin1(HttpClient::percentEncode(name.toUtf8(), "-._~", false)) +
           QStringLiteral(".json");
}

HttpOptions RuleRepository::options(const HttpOptions& page, const QString& folder) {
    HttpOptions o = page;
    o.maxBodyBytes = RuleCatalogue::kMaxBytes;
    // The folder is the user's choice; whatever its server points elsewhere to is a stranger's.
    o.addressPolicy = AddressPolicy::stranger(folder);
    return o;
}

RuleRepository::Catalogue RuleRepository::fetchCatalogue(const QString& folder, const HttpOptions& page,
                                                         const CancelToken& token,
                                                         const CatalogueCache* cache) {
    if (folder.isEmpty())
        throw Failure(QStringLiteral("规则仓库地址不是带主机名的 http(s) 地址"));
    HttpResponse reply;
    try {
        reply = HttpClient(options(page, folder), token).get(folder + QStringLiteral("index.json"));
    } catch (const Failure& failure) {
        throw Failure(QStringLiteral("无法读取规则仓库目录：%1").arg(failure.message()));
    }
    if (reply.status >= 400 || reply.status < 200)
        throw Failure(QStringLiteral("无法读取规则仓库目录：服务器返回 HTTP %1").arg(reply.status));
    Catalogue catalogue;
    QString reason;
    if (!RuleCatalogue::parse(reply.body, &catalogue.entries, &catalogue.skipped, &reason))
        throw Failure(reason);
    catalogue.readAt = QDateTime::currentDateTime();
    if (cache)
        cache->store(reply.body);
    return catalogue;
}

std::optional<RuleRepository::Catalogue> RuleRepository::cachedCatalogue(const CatalogueCache& cache) {
    const std::optional<CatalogueCache::Copy> copy = cache.read();
    if (!copy)
        return std::nullopt;
    Catalogue catalogue;
    if (!RuleCatalogue::parse(copy->text, &catalogue.entries, &catalogue.skipped, nullptr))
        return std::nullopt;
    catalogue.readAt = copy->readAt;
    catalogue.cached = true;
    return catalogue;
}

RuleRepository::Download RuleRepository::fetchRule(const QString& folder, const CatalogueEntry& entry,
                                                   const HttpOptions& page, const CancelToken& token) {
    Download d;
    d.entry = entry;
    const QString name = shown(entry.name);
    const QString address = ruleAddress(folder, entry.name);
    if (address.isEmpty()) {
        d.result = Download::Result::Refused;
        d.problem = QStringLiteral("规则“%1”的名称不能用作地址，未下载").arg(name);
        return d;
    }
    HttpResponse reply;
    try {
        reply = HttpClient(options(page, folder), token).get(address);
    } catch (const Failure& failure) {
        d.problem = QStringLiteral("规则“%1”下载失败：%2").arg(name, failure.message());
        return d;
    }
    if (reply.status >= 400 || reply.status < 200) {
        d.problem = QStringLiteral("规则“%1”下载失败：服务器返回 HTTP %2").arg(name).arg(reply.status);
        return d;
    }
    QString reason;
    if (!RuleFile::parse(reply.body, &d.rule, &reason)) {
        d.result = Download::Result::Refused;
        d.tooNew = apiOf(reply.body) > RuleFile::kSupportedApi;
        d.problem = d.tooNew ? QStringLiteral("规则“%1”（版本 %2）需要更新程序：%3")
                                   .arg(name, shown(entry.version), reason)
                             : QStringLiteral("规则“%1”未通过检查，未安装：%2").arg(name, reason);
        return d;
    }
    // Exactly as the rules folder keys names: "MySite" is not the catalogue's "mysite".
    if (d.rule.name != entry.name) {
        d.result = Download::Result::Refused;
        d.problem =
            QStringLiteral("规则“%1”下载到的规则名为“%2”，与目录不符，未安装").arg(name, shown(d.rule.name));
        return d;
    }
    // The catalogue says which version is offered; a file claiming another would install unseen and
    // stand above the real updates that follow.
    if (RuleFile::compareVersions(d.rule.version, entry.version) != 0) {
        d.result = Download::Result::Refused;
        d.problem = QStringLiteral("规则“%1”未安装：仓库目录与规则文件的版本不一致（目录 %2，文件 %3）")
                        .arg(name, shown(entry.version), shown(d.rule.version));
        return d;
    }
    d.text = reply.body;
    d.result = Download::Result::Ok;
    return d;
}

QStringList RuleRepository::reachChanges(const Rule& installed, const Rule& update) {
    QStringList lines;
    if (installed.baseURL.trimmed() != update.baseURL.trimmed())
        lines << QStringLiteral("新地址：%1").arg(orNone(update.baseURL.trimmed()));
    const QString searchPlace = placeOf(update.searchURL, update.baseURL);
    if (placeOf(installed.searchURL, installed.baseURL) != searchPlace)
        lines << QStringLiteral("新搜索地址主机：%1").arg(orNone(searchPlace));
    const ApiReach before = apiReachOf(installed);
    const ApiReach after = apiReachOf(update);
    if (before.places != after.places)
        lines << QStringLiteral("新接口主机：%1").arg(orNone(after.places.join(QStringLiteral("、"))));
    if (installed.userAgent != update.userAgent)
        lines << QStringLiteral("新 User-Agent：%1").arg(orNone(update.userAgent));
    if (installed.referer != update.referer)
        lines << QStringLiteral("新 Referer：%1").arg(orNone(update.referer));
    if (before.headers != after.headers)
        lines << QStringLiteral("新请求头：%1").arg(orNone(after.headers.join(QStringLiteral("；"))));
    return lines;
}

RuleRepository::Outcome RuleRepository::install(const Download& download, RuleBook& book,
                                                RepositoryRecord& record, bool replaceOwn, QString* line) {
    QString said;
    QString* out = line ? line : &said;
    if (download.result != Download::Result::Ok) {
        if (download.tooNew) {
            record.markTooNew(download.entry.name, download.entry.version);
            record.save();
        }
        *out = download.problem;
        return download.result == Download::Result::Refused ? Outcome::Refused : Outcome::Failed;
    }
    const Rule& rule = download.rule;
    const QString name = shown(rule.name);
    book.load({});
    const std::optional<Rule> kept = book.find(rule.name);
    if (kept) {
        const int c = RuleFile::compareVersions(rule.version, kept->version);
        if (c < 0) {
            *out = QStringLiteral("规则“%1”下载到的版本 %2 低于已安装的 %3，未更新")
                       .arg(name, shown(rule.version), shown(kept->version));
            return Outcome::Refused;
        }
        if (c == 0) {
            *out = QStringLiteral("规则“%1”下载到的版本 %2 与已安装的相同，未更新")
                       .arg(name, shown(rule.version));
            return Outcome::Refused;
        }
        if (!replaceOwn && !record.fromRepository(kept->name, fileText(book.fileOf(kept->name)))) {
            *out = QStringLiteral("规则“%1”是你自己的规则，未替换").arg(name);
            return Outcome::Refused;
        }
    }
    QString error;
    const RuleBook::SaveResult saved = book.save(rule, download.text, true, &error);
    if (saved != RuleBook::SaveResult::Saved) {
        *out = QStringLiteral("规则“%1”未安装：%2").arg(name, error);
        return saved == RuleBook::SaveResult::WriteFailed ? Outcome::Failed : Outcome::Refused;
    }
    record.load();
    record.markInstalled(rule.name, download.text);
    const bool recorded = record.save(&error);
    *out =
        kept
            ? QStringLiteral("已更新规则“%1”（%2 → %3）").arg(name, shown(kept->version), shown(rule.version))
            : QStringLiteral("已安装规则“%1”（版本 %2）").arg(name, shown(rule.version));
    // Unrecorded, the next update takes the rule for the user's own.
    if (!recorded)
        *out += QStringLiteral("，但安装记录未能保存：%1").arg(error);
    return Outcome::Installed;
}

bool RuleRepository::remove(const QString& name, RuleBook& book, RepositoryRecord& record, QString* line) {
    QString said;
    QString* out = line ? line : &said;
    book.load({});
    QString error;
    if (!book.remove(name, &error)) {
        *out = QStringLiteral("规则“%1”未删除：%2").arg(shown(name), error);
        return false;
    }
    record.load();
    record.forget(name);
    record.save();
    *out = QStringLiteral("已删除规则“%1”").arg(shown(name));
    return true;
}

QList<RepositoryRow> RuleRepository::listing(const QList<CatalogueEntry>& entries, const RuleBook& book,
                                             const RepositoryRecord& record) {
    QList<RepositoryRow> rows;
    for (const CatalogueEntry& entry : entries) {
        RepositoryRow row;
        row.entry = entry;
        const bool tooNew = !record.tooNew(entry.name).isEmpty() &&
                            RuleFile::compareVersions(record.tooNew(entry.name), entry.version) == 0;
        const std::optional<Rule> installed = book.find(entry.name);
        if (!installed) {
            row.state = tooNew ? RepositoryRow::State::NeedsNewerProgram : RepositoryRow::State::NotInstalled;
            row.action = tooNew ? RepositoryRow::Action::None : RepositoryRow::Action::Install;
        } else {
            row.installedName = installed->name;
            row.installedVersion = installed->version;
            row.own = !record.fromRepository(installed->name, fileText(book.fileOf(installed->name)));
            const bool newer = RuleFile::compareVersions(entry.version, installed->version) > 0;
            row.state = !newer   ? RepositoryRow::State::Installed
                        : tooNew ? RepositoryRow::State::NeedsNewerProgram
                                 : RepositoryRow::State::Updatable;
            row.action = row.state == RepositoryRow::State::Updatable ? RepositoryRow::Action::Update
                                                                      : RepositoryRow::Action::Remove;
        }
        rows << row;
    }
    for (const QString& name : record.installedNames()) {
        const std::optional<Rule> installed = book.find(name);
        if (!installed || !record.fromRepository(name, fileText(book.fileOf(name))))
            continue;
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&name](const CatalogueEntry& e) { return e.name == name; });
        if (listed)
            continue;
        RepositoryRow row;
        row.entry.name = name;
        row.entry.version = installed->version;
        row.installedName = name;
        row.installedVersion = installed->version;
        row.state = RepositoryRow::State::LeftCatalogue;
        row.action = RepositoryRow::Action::Remove;
        rows << row;
    }
    return rows;
}

int RuleRepository::updatable(const QList<RepositoryRow>& rows) {
    return int(std::count_if(rows.begin(), rows.end(), [](const RepositoryRow& row) {
        return row.state == RepositoryRow::State::Updatable;
    }));
}

std::optional<int> RuleRepository::dailyCheck(const QString& folder, const HttpOptions& page,
                                              const CancelToken& token, const CatalogueCache& cache,
                                              const QString& rulesFolder, const QString& recordPath) {
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<Catalogue> catalogue = cachedCatalogue(cache);
    QDateTime asked = cache.lastAsked();
    if (catalogue && (!asked.isValid() || catalogue->readAt > asked))
        asked = catalogue->readAt;
    // A clock set back makes the last ask lie in the future: ask again rather than never.
    const bool due = !asked.isValid() || asked > now || asked.secsTo(now) >= kCheckIntervalSecs;
    if (due) {
        cache.markAsked();
        try {
            catalogue = fetchCatalogue(folder, page, token, &cache);
        } catch (const Failure& failure) {
            qCDebug(lcWorker).noquote() << "rule repository check:" << failure.message();
        }
    }
    if (!catalogue)
        return std::nullopt;
    RuleBook book(rulesFolder, {}); // only read
    book.load({});
    RepositoryRecord record(recordPath);
    record.load();
    return updatable(listing(catalogue->entries, book, record));
}
