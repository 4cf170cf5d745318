/*
 * Runs the repository window's work: it reads the catalogue, keeps the rows, and installs, updates
 * or removes rules. Reading and downloading go through Worker, whose results come back to
 * showRead() and downloaded(); the rules and the record are opened afresh from their files for
 * each use. A download passes from enqueue() through pump() to downloaded(), which installs it,
 * asks first, or holds it until its batch is complete. m_inFlight keeps a name from being queued
 * twice, and a token changed by stop() tells a method that its question has been overtaken.
 */
#include "rules/RuleUpdater.h"

#include "base/TextUtil.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "rules/CatalogueCache.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "rules/RuleFile.h"

#include <algorithm>
#include <utility>

namespace {

QString shown(const QString& text) {
    return TextUtil::elide(text, TextUtil::kLabelChars);
}

} // namespace

RuleUpdater::Places RuleUpdater::Places::standard() {
    return {RuleBook::defaultFolder(), RepositoryRecord::defaultPath(), CatalogueCache::defaultFolder()};
}

RuleUpdater::RuleUpdater(const HttpOptions& page, const QString& address, const Places& places,
                         const QStringList& reservedNames, Ask ask, QObject* parent)
    : QObject(parent), m_page(page), m_address(address.trimmed()),
      m_folder(RuleRepository::folderAddress(address)), m_places(places), m_reservedNames(reservedNames),
      m_ask(std::move(ask)), m_back(HandBack::to(this)) {
    // A child token lets stop() cancel the running jobs and take a new one, while m_back and its
    // own token stay in use.
    m_token = m_back->token().child();
}

// The result handlers given to Worker hold this object's address, so m_back is closed before the
// members go.
RuleUpdater::~RuleUpdater() {
    m_back->close();
}

// The new token serves two ends: later jobs can run, and a method waiting in m_ask sees that its
// copy no longer equals m_token. m_running starts again at 0, so a download of the cancelled token
// must not reach downloaded(), whose decrement would take it to -1.
void RuleUpdater::stop() {
    m_token.cancel();
    m_token = m_back->token().child();
    m_reading = false;
    m_running = 0;
    m_queue.clear();
    m_inFlight.clear();
    m_held.clear();
    m_batch = {};
}

// With read false the book has its folder but no rules. The empty sink drops the complaints about
// unusable files, which would otherwise be repeated at every relist().
RuleBook RuleUpdater::book(bool read) const {
    RuleBook book(m_places.rulesFolder, m_reservedNames);
    if (read)
        book.load({});
    return book;
}

void RuleUpdater::refresh() {
    if (m_reading)
        return;
    m_reading = true;
    emit sourceChanged(QStringLiteral("正在读取规则仓库目录：%1").arg(shown(m_address)));
    // The job gets copies and not this, so it reads no member while it runs.
    const QString folder = m_folder;
    const HttpOptions page = m_page;
    const CancelToken token = m_token;
    const QString cacheFolder = m_places.cacheFolder;
    Worker::run<Read>(
        QStringLiteral("规则仓库"), m_back, token,
        [folder, page, token, cacheFolder] {
            Read read;
            const CatalogueCache cache(cacheFolder, folder);
            try {
                read.catalogue = RuleRepository::fetchCatalogue(folder, page, token, &cache);
            } catch (const Failure& failure) {
                // A failed read can still carry a catalogue, the one kept from before, so failure
                // and catalogue may both be set. Without a usable folder address there is none to
                // look for.
                read.failure = failure.message();
                if (!folder.isEmpty())
                    read.catalogue = RuleRepository::cachedCatalogue(cache);
            }
            return read;
        },
        [this](const Read& read) { showRead(read); },
        [this](const QString& cause) {
            // Any other end of the job arrives here and takes the same way through showRead(),
            // which also clears m_reading; without that refresh() would return at once from then
            // on.
            Read read;
            read.failure = QStringLiteral("无法读取规则仓库目录：%1").arg(cause);
            showRead(read);
        });
}

void RuleUpdater::showRead(const Read& read) {
    m_reading = false;
    if (m_folder.isEmpty())
        emit line(QStringLiteral("规则仓库地址“%1”不是带主机名的 http(s) 地址").arg(shown(m_address)));
    else if (!read.failure.isEmpty())
        emit line(read.failure);
    // Neither a fresh nor a kept catalogue: the old entries are dropped too, and relist() brings
    // the rows in line with the empty list.
    if (!read.catalogue) {
        m_entries.clear();
        emit sourceChanged(QStringLiteral("无法读取规则仓库，也没有以前读取的目录"));
        relist();
        return;
    }
    const RuleRepository::Catalogue& catalogue = *read.catalogue;
    m_entries = catalogue.entries;
    for (int i = 0; i < catalogue.skipped.size() && i < kSkippedShown; ++i)
        emit line(catalogue.skipped.at(i));
    if (catalogue.skipped.size() > kSkippedShown)
        emit line(QStringLiteral("另有 %1 条有误的条目已略过").arg(catalogue.skipped.size() - kSkippedShown));
    const QString when = catalogue.readAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    emit sourceChanged(catalogue.cached ? QStringLiteral("无法读取规则仓库，显示 %1 读取的目录（%2 条规则）")
                                              .arg(when)
                                              .arg(catalogue.entries.size())
                                        : QStringLiteral("%1：%2 条规则，目录读取于 %3")
                                              .arg(shown(m_address))
                                              .arg(catalogue.entries.size())
                                              .arg(when));
    relist();
}

// Replaces m_rows as a whole, so no reference to a row may be used after this call.
void RuleUpdater::relist() {
    RepositoryRecord record(m_places.recordPath);
    record.load();
    m_rows = RuleRepository::listing(m_entries, book(), record);
    emit rowsChanged();
}

void RuleUpdater::act(const QString& name) {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [&name](const RepositoryRow& row) { return row.entry.name == name; });
    if (it == m_rows.end() || m_inFlight.contains(name))
        return;
    // A copy, because the actions can end in relist(), which replaces the list that the iterator
    // points into.
    const RepositoryRow row = *it;
    switch (row.action) {
    case RepositoryRow::Action::Install:
    case RepositoryRow::Action::Update:
        install(row);
        break;
    case RepositoryRow::Action::Remove:
        remove(row);
        break;
    case RepositoryRow::Action::None:
        break;
    }
}

void RuleUpdater::install(const RepositoryRow& row) {
    if (row.own && !row.installedName.isEmpty() &&
        !m_ask(QStringLiteral("“%1”是你自己的规则（版本 %2），要用规则仓库的版本 %3 替换吗？")
                   .arg(shown(row.installedName), shown(row.installedVersion), shown(row.entry.version)),
               QString())) {
        emit line(QStringLiteral("未更新：保留你自己的规则“%1”").arg(shown(row.installedName)));
        return;
    }
    // For a rule of the user's own this point is reached only after a yes, so own can be passed on
    // as the leave to replace it.
    enqueue({row.entry, row.own, false});
}

void RuleUpdater::remove(const RepositoryRow& row) {
    if (row.own && !m_ask(QStringLiteral("“%1”是你自己的规则，不是从规则仓库安装的，确定删除吗？")
                              .arg(shown(row.installedName)),
                          QString()))
        return;
    RuleBook rules = book(false);
    RepositoryRecord record(m_places.recordPath);
    record.load();
    QString said;
    const bool removed = RuleRepository::remove(row.installedName, rules, record, &said);
    emit line(said);
    // The rows are rebuilt even when removing failed, so they show what is really on the disk; the
    // signal goes out only on success.
    if (removed)
        emit ruleRemoved(row.installedName);
    relist();
}

void RuleUpdater::updateAll() {
    // There is one set of counts, so a second batch would mix its results with the first. Single
    // installs can still run beside a batch.
    if (m_batch.left > 0) {
        emit line(QStringLiteral("正在全部更新，请稍候"));
        return;
    }
    QList<RepositoryRow> chosen;
    QStringList own;
    for (const RepositoryRow& row : m_rows) {
        if (row.state != RepositoryRow::State::Updatable || m_inFlight.contains(row.entry.name))
            continue;
        chosen << row;
        if (row.own)
            own << row.installedName;
    }
    // A no takes out only the user's own rules; the others in the batch go on.
    if (!own.isEmpty() && !m_ask(QStringLiteral("以下规则是你自己的：%1。\n要一并用规则仓库的版本替换吗？")
                                     .arg(shown(own.join(QStringLiteral("、")))),
                                 QString())) {
        chosen.erase(
            std::remove_if(chosen.begin(), chosen.end(), [](const RepositoryRow& row) { return row.own; }),
            chosen.end());
        emit line(QStringLiteral("保留你自己的规则：%1").arg(shown(own.join(QStringLiteral("、")))));
    }
    if (chosen.isEmpty()) {
        emit line(QStringLiteral("没有要更新的规则"));
        return;
    }
    m_batch = {};
    // The full number is set before the first enqueue(), so the batch cannot look finished while
    // some of its rows are still to be queued.
    m_batch.left = chosen.size();
    emit line(QStringLiteral("全部更新：%1 条规则").arg(chosen.size()));
    for (const RepositoryRow& row : chosen)
        enqueue({row.entry, row.own, true});
}

void RuleUpdater::enqueue(const Pending& pending) {
    m_inFlight.insert(pending.entry.name);
    m_queue.append(pending);
    pump();
    // The rows themselves are the same, but the set of names in flight has changed.
    emit rowsChanged();
}

// Fills the free download places from the front of the queue. If the limit were 3, five queued
// rules would start three downloads, and each one that returned would let in another, because
// downloaded() calls this again.
void RuleUpdater::pump() {
    while (m_running < RuleRepository::kMaxDownloads && !m_queue.isEmpty()) {
        const Pending pending = m_queue.takeFirst();
        ++m_running;
        const QString folder = m_folder;
        const HttpOptions page = m_page;
        const CancelToken token = m_token;
        Worker::run<RuleRepository::Download>(
            QStringLiteral("规则下载"), m_back, token,
            [folder, page, token, entry = pending.entry] {
                return RuleRepository::fetchRule(folder, entry, page, token);
            },
            [this, pending](const RuleRepository::Download& download) { downloaded(download, pending); },
            [this, pending](const QString& cause) {
                // A job that broke down is made into a download with a problem, so it passes
                // through downloaded() like the others and the running and batch counts still come
                // out right.
                RuleRepository::Download download;
                download.entry = pending.entry;
                download.problem =
                    QStringLiteral("规则“%1”下载失败：%2").arg(shown(pending.entry.name), cause);
                downloaded(download, pending);
            });
    }
}

void RuleUpdater::downloaded(const RuleRepository::Download& download, const Pending& pending) {
    // The place is given back before any question, so it is not held while the user thinks.
    --m_running;
    const QStringList changes = reachChanges(download);
    if (!changes.isEmpty() && pending.batch) {
        // Asked once for the whole batch, when every download is in; the row waits till then.
        m_held.append({download, pending, changes});
        // left counts downloads still out, not decisions still open, so a held one is taken off as
        // well. If it was the last, finishBatch() asks now. The name stays in m_inFlight until
        // then, which keeps act() from starting it again.
        --m_batch.left;
        finishBatch();
        pump();
        return;
    }
    m_inFlight.remove(pending.entry.name);
    if (!changes.isEmpty()) {
        const CancelToken token = m_token;
        const bool yes = m_ask(QStringLiteral("规则“%1”的新版本 %2 改变了它访问的网站或发送的信息：\n%3\n\n"
                                              "要安装这个更新吗？")
                                   .arg(shown(download.rule.name), shown(download.rule.version),
                                        changes.join(QLatin1Char('\n'))),
                               QString());
        // Stopped while asking: what ran is dropped.
        if (token != m_token)
            return;
        if (!yes) {
            emit line(
                QStringLiteral("未更新：规则“%1”的新版本改变了访问的网站").arg(shown(download.rule.name)));
            relist();
            pump();
            return;
        }
    }
    const RuleRepository::Outcome outcome = installDownload(download, pending);
    if (pending.batch) {
        // Counted before finishBatch(), which may report the totals and reset them.
        count(outcome);
        --m_batch.left;
        finishBatch();
    }
    relist();
    pump();
}

// An empty list means there is nothing to ask: the download failed, no rule of that name is kept,
// or the kept one is not older. Those cases go on to installDownload(), which says how they ended.
QStringList RuleUpdater::reachChanges(const RuleRepository::Download& download) const {
    if (download.result != RuleRepository::Download::Result::Ok)
        return {};
    const std::optional<Rule> kept = book().find(download.rule.name);
    if (!kept || RuleFile::compareVersions(download.rule.version, kept->version) <= 0)
        return {};
    return RuleRepository::reachChanges(*kept, download.rule);
}

RuleRepository::Outcome RuleUpdater::installDownload(const RuleRepository::Download& download,
                                                     const Pending& pending) {
    // The record is read again just before installing, so changes saved by earlier downloads are
    // not lost.
    RuleBook rules = book(false);
    RepositoryRecord record(m_places.recordPath);
    record.load();
    QString said;
    const RuleRepository::Outcome outcome =
        RuleRepository::install(download, rules, record, pending.replaceOwn, &said);
    emit line(said);
    if (outcome == RuleRepository::Outcome::Installed)
        emit ruleInstalled(download.rule);
    return outcome;
}

void RuleUpdater::count(RuleRepository::Outcome outcome) {
    switch (outcome) {
    case RuleRepository::Outcome::Installed:
        ++m_batch.updated;
        break;
    case RuleRepository::Outcome::Refused:
        ++m_batch.refused;
        break;
    case RuleRepository::Outcome::Failed:
        ++m_batch.failed;
        break;
    }
}

void RuleUpdater::finishBatch() {
    // Called after every download of a batch; only the one that brings left to 0 gets past this
    // line.
    if (m_batch.left > 0)
        return;
    // m_held is emptied before the question, so another call while it is open cannot ask about the
    // same rules again.
    QList<Held> held = std::exchange(m_held, {});
    // In the order of the list, not of the downloads' arrival.
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return QString::localeAwareCompare(a.download.rule.name, b.download.rule.name) < 0;
    });
    if (!held.isEmpty()) {
        QStringList listed;
        for (const Held& h : held)
            listed << QStringLiteral("“%1”（%2）\n%3")
                          .arg(shown(h.download.rule.name), shown(h.download.rule.version),
                               h.changes.join(QLatin1Char('\n')));
        // The text stays a readable size; every rule is in the details all the same.
        constexpr int kListed = 10;
        QString text = QStringLiteral("以下 %1 条规则的新版本改变了它们访问的网站或发送的信息：\n\n%2")
                           .arg(held.size())
                           .arg(listed.mid(0, kListed).join(QStringLiteral("\n\n")));
        // With 12 held rules the text shows 10 and says that 2 more follow, and the details list
        // all 12. With 10 or fewer the details stay empty.
        if (held.size() > kListed)
            text += QStringLiteral("\n\n另有 %1 条，见详细信息").arg(held.size() - kListed);
        text += QStringLiteral("\n\n要安装这些更新吗？");
        const CancelToken token = m_token;
        const bool yes = m_ask(text, held.size() > kListed ? listed.join(QStringLiteral("\n\n")) : QString());
        if (token != m_token)
            return;
        for (const Held& h : held) {
            // Released on yes and no alike, so that the row can be acted on again.
            m_inFlight.remove(h.pending.entry.name);
            if (yes) {
                count(installDownload(h.download, h.pending));
            } else {
                emit line(QStringLiteral("未更新：规则“%1”的新版本改变了访问的网站")
                              .arg(shown(h.download.rule.name)));
                ++m_batch.refused;
            }
        }
    }
    // For five rules, three installed at once, one failed and one held and then declined, this
    // reports 3 updated, 1 refused and 1 failed.
    emit line(QStringLiteral("全部更新完成：已更新 %1 条，拒绝 %2 条，失败 %3 条")
                  .arg(m_batch.updated)
                  .arg(m_batch.refused)
                  .arg(m_batch.failed));
    m_batch = {};
    relist();
}
