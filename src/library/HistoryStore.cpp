#include "library/HistoryStore.h"

#include "jobs/Failure.h"
#include "base/DiskSpace.h"
#include "base/KeptAside.h"
#include "base/SafeFile.h"
#include "library/EpisodeNumber.h"
#include "library/SeriesIdentity.h"
#include "library/StoreConnection.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

using json = nlohmann::json;

namespace {

// Another copy of the program writing at the same moment holds the lock for milliseconds; longer
// than this means something is wrong with it, and the window must not wait on it.
constexpr int kBusyMs = 2000;
constexpr int kRetryMs = 20;
// Marks the file as ours ("Lmra"), so that a database of another program is never written to.
constexpr int kApplicationId = 0x4C6D7261; // 1282241121
// Resuming a little early gives the user back the moment they left.
constexpr double kResumeBackSeconds = 5;
// An export of 10,000 series is a few MB; anything far beyond is not ours.
constexpr qint64 kMaxImportBytes = 64 * 1024 * 1024;
// The export is four levels deep; a deeper file is not ours, and its depth must not reach a stack.
constexpr int kMaxImportDepth = 8;
const char* const kFormat = "lumora-history";
// 2: series of added sources carry the source's name ("rule"); an older program must not read them
// as built-in interfaces.
constexpr int kFormatVersion = 2;

// Schema steps, index i taking user_version i to i + 1. Released steps never change.
const char* const kMigrations[][13] = {
    // 1: the first release.
    {"CREATE TABLE series(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, cover TEXT NOT "
     "NULL, "
     "item TEXT NOT NULL, last_episode TEXT NOT NULL DEFAULT '', last_index INTEGER NOT NULL DEFAULT 0, "
     "played_at INTEGER NOT NULL, PRIMARY KEY(iface, url))",
     "CREATE TABLE episodes(iface INTEGER NOT NULL, url TEXT NOT NULL, name TEXT NOT NULL, "
     "idx INTEGER NOT NULL DEFAULT 0, position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, "
     "finished INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, PRIMARY KEY(iface, url, name))"},
    // 2: "continue watching" reads the newest series first; without the index that is a full scan.
    {"CREATE INDEX series_played ON series(played_at)", nullptr},
    // 3: followed series and what their last check found.
    {"CREATE TABLE follows(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, cover TEXT NOT "
     "NULL, item TEXT NOT NULL, seen_count INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0, "
     "latest TEXT NOT NULL DEFAULT '', followed_at INTEGER NOT NULL, checked_at INTEGER NOT NULL DEFAULT 0, "
     "failure TEXT NOT NULL DEFAULT '', PRIMARY KEY(iface, url))",
     nullptr},
    // 4: added sources are recorded by name (iface 0), not by their place in the selector. Old rows
    // get the empty name and keep their meaning; the keys gain the name, so every table is rebuilt.
    {"CREATE TABLE series_4(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, cover TEXT NOT "
     "NULL, item TEXT NOT NULL, last_episode TEXT NOT NULL DEFAULT '', last_index INTEGER NOT NULL DEFAULT "
     "0, "
     "played_at INTEGER NOT NULL, rule TEXT NOT NULL DEFAULT '', PRIMARY KEY(iface, rule, url))",
     "INSERT INTO series_4(iface, url, title, cover, item, last_episode, last_index, played_at) SELECT "
     "iface, "
     "url, title, cover, item, last_episode, last_index, played_at FROM series",
     "DROP TABLE series", "ALTER TABLE series_4 RENAME TO series",
     "CREATE INDEX series_played ON series(played_at)",
     "CREATE TABLE episodes_4(iface INTEGER NOT NULL, url TEXT NOT NULL, name TEXT NOT NULL, "
     "idx INTEGER NOT NULL DEFAULT 0, position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, "
     "finished INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, rule TEXT NOT NULL DEFAULT '', "
     "PRIMARY KEY(iface, rule, url, name))",
     "INSERT INTO episodes_4(iface, url, name, idx, position, duration, finished, updated_at) SELECT iface, "
     "url, name, idx, position, duration, finished, updated_at FROM episodes",
     "DROP TABLE episodes", "ALTER TABLE episodes_4 RENAME TO episodes",
     "CREATE TABLE follows_4(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, cover TEXT NOT "
     "NULL, item TEXT NOT NULL, seen_count INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0, "
     "latest TEXT NOT NULL DEFAULT '', followed_at INTEGER NOT NULL, checked_at INTEGER NOT NULL DEFAULT 0, "
     "failure TEXT NOT NULL DEFAULT '', rule TEXT NOT NULL DEFAULT '', PRIMARY KEY(iface, rule, url))",
     "INSERT INTO follows_4(iface, url, title, cover, item, seen_count, count, latest, followed_at, "
     "checked_at, failure) SELECT iface, url, title, cover, item, seen_count, count, latest, followed_at, "
     "checked_at, failure FROM follows",
     "DROP TABLE follows", "ALTER TABLE follows_4 RENAME TO follows"},
    // 5: how many episodes the source listed when the series was last opened, so that "继续观看"
    // can tell a series watched to its end.
    {"ALTER TABLE series ADD COLUMN known INTEGER NOT NULL DEFAULT 0", nullptr},
    // 6: marks for the user's Bangumi account that the database has not taken yet, sent in order.
    {"CREATE TABLE bangumi_pending(id INTEGER PRIMARY KEY AUTOINCREMENT, subject_id INTEGER NOT NULL, "
     "episode_id INTEGER NOT NULL DEFAULT 0, kind TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT "
     "NULL)",
     nullptr},
    // 7: one series across sources. Every row carries its title's key (filled by fillTitleKeys, which
    // SQL cannot compute), each title key the subject it was matched to, and each series the number
    // its source's list starts from, which says whether its episode numbers mean another source's.
    {"ALTER TABLE series ADD COLUMN title_key TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE series ADD COLUMN first_number INTEGER NOT NULL DEFAULT 0",
     "CREATE INDEX series_title_key ON series(title_key)",
     "ALTER TABLE follows ADD COLUMN title_key TEXT NOT NULL DEFAULT ''",
     "CREATE INDEX follows_title_key ON follows(title_key)",
     "CREATE TABLE identities(title_key TEXT PRIMARY KEY, subject_id INTEGER NOT NULL, "
     "updated_at INTEGER NOT NULL)",
     "CREATE INDEX identities_subject ON identities(subject_id)"},
    // 8: the source each series was switched to ("换源"), by its title's key.
    {"CREATE TABLE chosen_sources(title_key TEXT PRIMARY KEY, iface INTEGER NOT NULL, rule TEXT NOT NULL "
     "DEFAULT '', item TEXT NOT NULL, chosen_at INTEGER NOT NULL)",
     nullptr},
};
static_assert(std::size(kMigrations) == HistoryStore::kSchemaVersion, "one step per schema version");

// SQLite's primary result codes that decide what happens to the file.
enum SqliteCode {
    kBusy = 5,
    kLocked = 6,
    kReadOnly = 8,
    kIoErr = 10,
    kCorrupt = 11,
    kFull = 13,
    kCantOpen = 14,
    kNotADb = 26
};

// Whether a job writes: a write that fails for want of space says the record was not saved, and the
// first write of a day makes the day's backup.
enum class Access { Read, Write };

// Why the database cannot be used this run.
struct Problem {
    QString what;
    bool keepAside = false;
};

// A null text binds as SQL NULL, which the NOT NULL columns refuse: an empty cover is still text.
QString text(const QString& s) {
    return s.isNull() ? QLatin1String("") : s;
}

QString fromJson(const json& v, const char* key) {
    const auto it = v.find(key);
    return it != v.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::string itemToJson(const SearchItem& i) {
    const json j = {{"url", i.url.toStdString()},     {"cover", i.cover.toStdString()},
                    {"title", i.title.toStdString()}, {"latest", i.latest.toStdString()},
                    {"area", i.area.toStdString()},   {"time", i.time.toStdString()},
                    {"stars", i.stars.toStdString()}};
    return j.dump();
}

SearchItem itemFromJson(const json& j) {
    SearchItem i;
    if (!j.is_object())
        return i;
    i.url = fromJson(j, "url");
    i.cover = fromJson(j, "cover");
    i.title = fromJson(j, "title");
    i.latest = fromJson(j, "latest");
    i.area = fromJson(j, "area");
    i.time = fromJson(j, "time");
    i.stars = fromJson(j, "stars");
    return i;
}

SearchItem itemFromText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return itemFromJson(json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false));
}

// Columns: iface, url, title, cover, item, last_episode, last_index, played_at, rule, known, title_key,
// first_number, and the subject matched to the title key; read from kSeriesFrom.
const QString kSeriesColumns = QStringLiteral("s.iface, s.url, s.title, s.cover, s.item, s.last_episode, "
                                              "s.last_index, s.played_at, s.rule, s.known, s.title_key, "
                                              "s.first_number, COALESCE(i.subject_id, 0)");
const QString kSeriesFrom = QStringLiteral("series s LEFT JOIN identities i ON i.title_key = s.title_key");
constexpr int kSeriesColumnCount = 13;
// The schema version from which rows carry their title's key.
constexpr int kIdentityVersion = 7;

HistorySeries seriesFrom(const QSqlQuery& q) {
    HistorySeries s;
    s.interfaceIndex = q.value(0).toInt();
    s.item = itemFromText(q.value(4).toString());
    // The columns are what the store keys and shows by; the record may be older.
    s.item.url = q.value(1).toString();
    s.item.title = q.value(2).toString();
    s.item.cover = q.value(3).toString();
    s.lastEpisode = q.value(5).toString();
    s.lastIndex = q.value(6).toInt();
    s.playedAt = q.value(7).toLongLong();
    s.rule = q.value(8).toString();
    s.known = q.value(9).toInt();
    s.identity = {q.value(10).toString(), q.value(12).toInt()};
    s.firstNumber = q.value(11).toInt();
    return s;
}

HistoryEpisode episodeFrom(const QSqlQuery& q, int first) {
    HistoryEpisode e;
    e.name = q.value(first).toString();
    e.index = q.value(first + 1).toInt();
    e.position = q.value(first + 2).toDouble();
    e.duration = q.value(first + 3).toDouble();
    e.finished = q.value(first + 4).toBool();
    e.updatedAt = q.value(first + 5).toLongLong();
    return e;
}

void upsertSeries(StoreConnection& c, const HistorySeries& s) {
    c.exec(
        QStringLiteral(
            "INSERT INTO series(iface, url, title, cover, item, last_episode, last_index, played_at, rule, "
            "known, title_key, first_number) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(iface, rule, url) DO UPDATE SET "
            "title = excluded.title, cover = excluded.cover, item = excluded.item, "
            "last_episode = excluded.last_episode, last_index = excluded.last_index, "
            "played_at = excluded.played_at, "
            "known = CASE WHEN excluded.known > 0 THEN excluded.known ELSE series.known END, "
            "title_key = excluded.title_key, "
            "first_number = CASE WHEN excluded.first_number > 0 THEN excluded.first_number "
            "ELSE series.first_number END"),
        {s.interfaceIndex, text(s.item.url), text(s.item.title), text(s.item.cover),
         QString::fromStdString(itemToJson(s.item)), text(s.lastEpisode), s.lastIndex, s.playedAt,
         text(s.rule), s.known, text(SeriesIdentity::titleKeyOf(s.item.title)), s.firstNumber});
}

// Rows written before series had identities get their title's key.
void fillTitleKeys(StoreConnection& c) {
    for (const char* table : {"series", "follows"}) {
        QVector<QPair<qint64, QString>> rows;
        QSqlQuery q = c.exec(
            QStringLiteral("SELECT rowid, title FROM %1 WHERE title_key = ''").arg(QLatin1String(table)));
        while (q.next())
            rows.push_back({q.value(0).toLongLong(), q.value(1).toString()});
        for (const auto& [rowid, title] : rows)
            c.exec(QStringLiteral("UPDATE %1 SET title_key = ? WHERE rowid = ?").arg(QLatin1String(table)),
                   {text(SeriesIdentity::titleKeyOf(title)), rowid});
    }
}

// A failed step rolls back as a whole: what was stored before stays.
template <typename F> void inTransaction(StoreConnection& c, F body) {
    // IMMEDIATE takes the write lock up front, so two copies of the program queue instead of
    // deadlocking on an upgrade from read to write.
    c.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            c.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

} // namespace

struct HistoryStore::Shared {
    QString path;
    LogSink log;
    std::atomic<bool> off{false};
    std::atomic<bool> told{false};
    std::atomic<bool> recording{true};
    // Only jobs touch these, and they run one after another.
    bool prepared = false;
    // Said once until a job succeeds again, not at every position save.
    bool toldFullWrite = false;
    bool toldFullRead = false;
    // The day a backup was last tried this run: one try a day, even a failed one.
    QString backupDay;
    // A restored backup that is found damaged too is not restored again.
    bool restored = false;

    void turnOff(const Problem& p, const QString& note = {});
    // Moves the file and its journal aside; the note for the console line.
    QString moveAside(bool& moved);
    // Copies the newest backup that reads back whole into place; its date, or an invalid date.
    QDate restoreBackup();
    void backUp(StoreConnection& c);
    void dropBackups();
    bool diskFull(int code) const;
    std::optional<Problem> prepare(StoreConnection& c);
    static Problem classify(const StoreConnection& c);
    // Runs body with a fresh connection; false when it did not run or failed. Only an unusable file
    // turns history off; a full disk fails this job and the next one tries again. body may run more
    // than once (a busy file, a restored backup), so it starts its answer afresh.
    template <typename F> bool run(F body, Access access = Access::Read);
};

namespace {

const QString kBackupInfix = QStringLiteral(".backup-");
const QString kBackupDay = QStringLiteral("yyyyMMdd");
// Backups kept beside the database, the newest ones.
constexpr int kBackupsKept = 3;

// The backups of fileName in dir, oldest first (their names sort by date).
QStringList backupsIn(const QDir& dir, const QString& fileName) {
    QStringList out;
    const QString prefix = fileName + kBackupInfix;
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        const QString day = name.mid(prefix.size());
        if (day.size() == kBackupDay.size() && QDate::fromString(day, kBackupDay).isValid())
            out << name;
    }
    return out;
}

// A database and its journal files.
void removeDatabase(QDir dir, const QString& name) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        dir.remove(name + QLatin1String(suffix));
}

} // namespace

QString HistoryStore::Shared::moveAside(bool& moved) {
    moved = false;
    const QFileInfo info(path);
    const QString kept = info.exists() ? KeptAside::moveAside(path) : QString();
    if (kept.isEmpty())
        return QStringLiteral("未能将原文件移到一旁。");
    moved = true;
    // A journal left beside a new database would be replayed into it.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QDir().rename(side, info.absoluteDir().filePath(kept + QLatin1String(suffix)));
    }
    return kept;
}

void HistoryStore::Shared::turnOff(const Problem& p, const QString& note) {
    off = true;
    if (!told.exchange(true) && log)
        log(QStringLiteral("观看历史在本次运行中已关闭：数据库“%1”%2。%3").arg(path, p.what, note));
}

QDate HistoryStore::Shared::restoreBackup() {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QString restoring = info.fileName() + QStringLiteral(".restoring");
    const QStringList backups = backupsIn(dir, info.fileName());
    for (auto it = backups.crbegin(); it != backups.crend(); ++it) {
        removeDatabase(dir, restoring);
        // The copy is checked, not the backup: what is put in place is what passed.
        if (!QFile::copy(dir.filePath(*it), dir.filePath(restoring)))
            continue;
        bool sound = false;
        {
            StoreConnection c(dir.filePath(restoring), kBusyMs);
            try {
                sound = c.isOpen() &&
                        c.value(QStringLiteral("PRAGMA integrity_check")).toString() == QLatin1String("ok") &&
                        c.value(QStringLiteral("PRAGMA application_id")).toInt() == kApplicationId;
            } catch (const Failure&) {
            }
        }
        if (sound && dir.rename(restoring, info.fileName()))
            return QDate::fromString(it->mid(it->size() - kBackupDay.size()), kBackupDay);
    }
    removeDatabase(dir, restoring);
    return {};
}

void HistoryStore::Shared::backUp(StoreConnection& c) {
    const QString day = QDate::currentDate().toString(kBackupDay);
    if (backupDay == day)
        return;
    backupDay = day;
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QString name = info.fileName() + kBackupInfix + day;
    // Another run made today's already.
    if (dir.exists(name))
        return;
    // Written under a name of its own first: a backup cut short never takes the final name, and
    // another copy of the program making the same backup has its own.
    QTemporaryFile partial(dir.filePath(name + QStringLiteral(".partial-XXXXXX")));
    partial.setAutoRemove(false);
    QString failure;
    if (!partial.open()) {
        failure = partial.errorString();
    } else {
        partial.close();
        try {
            c.exec(QStringLiteral("VACUUM INTO ?"), {partial.fileName()});
            // Never over another run's finished backup of the day.
            if (!dir.rename(partial.fileName(), name) && !dir.exists(name))
                failure = QStringLiteral("无法重命名“%1”").arg(partial.fileName());
        } catch (const Failure& f) {
            failure = diskFull(c.errorCode()) ? QStringLiteral("磁盘空间不足") : f.message();
        }
        dir.remove(partial.fileName());
    }
    if (!failure.isEmpty()) {
        if (log)
            log(QStringLiteral("观看记录未能备份：%1。").arg(failure));
        return;
    }
    const QStringList backups = backupsIn(dir, info.fileName());
    for (int i = 0; i + kBackupsKept < backups.size(); ++i)
        dir.remove(backups.at(i));
    // Partial copies that a run killed on an earlier day left; today's may be another run's.
    const QString prefix = info.fileName() + kBackupInfix;
    for (const QString& left : dir.entryList({prefix + QStringLiteral("*.partial-*")}, QDir::Files)) {
        if (left.mid(prefix.size(), kBackupDay.size()) < day)
            dir.remove(left);
    }
}

void HistoryStore::Shared::dropBackups() {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    for (const QString& name : backupsIn(dir, info.fileName()))
        dir.remove(name);
    backupDay.clear();
}

bool HistoryStore::Shared::diskFull(int code) const {
    switch (code & 0xff) {
    case kFull:
        return true;
    // SQLite often reports a full disk as an input/output error, or as a journal it could not make.
    case kIoErr:
    case kCantOpen:
        return DiskSpace::isFull(QFileInfo(path).absolutePath());
    default:
        return false;
    }
}

Problem HistoryStore::Shared::classify(const StoreConnection& c) {
    // Extended codes carry the primary one in their low byte.
    switch (c.errorCode() & 0xff) {
    case kBusy:
    case kLocked:
        return {QStringLiteral("正被另一个程序占用")};
    case kReadOnly:
        return {QStringLiteral("是只读的")};
    case kCantOpen:
        return {QStringLiteral("无法打开")};
    case kCorrupt:
    case kNotADb:
        return {QStringLiteral("已损坏或不是数据库"), true};
    default:
        return {QStringLiteral("无法使用（%1）").arg(c.error().text())};
    }
}

std::optional<Problem> HistoryStore::Shared::prepare(StoreConnection& c) {
    // One snapshot: read one by one, another copy's first migration committing in between would
    // look like a foreign database (its version without its mark).
    c.exec(QStringLiteral("BEGIN"));
    const int appId = c.value(QStringLiteral("PRAGMA application_id")).toInt();
    const int version = c.value(QStringLiteral("PRAGMA user_version")).toInt();
    const int objects = c.value(QStringLiteral("SELECT count(*) FROM sqlite_master")).toInt();
    c.exec(QStringLiteral("COMMIT"));
    if (appId != kApplicationId && (version != 0 || objects != 0))
        return Problem{QStringLiteral("不是本程序的数据库"), true};
    if (version > kSchemaVersion)
        return Problem{QStringLiteral("来自较新版本的程序")};
    // Readers never wait for a writer, and a crash mid-write leaves the last commit intact.
    c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (version < kSchemaVersion) {
        inTransaction(c, [&c] {
            // The other copy of the program may have upgraded it meanwhile.
            const int now = c.value(QStringLiteral("PRAGMA user_version")).toInt();
            for (int v = now; v < kSchemaVersion; ++v) {
                for (const char* sql : kMigrations[v]) {
                    if (sql)
                        c.exec(QString::fromUtf8(sql));
                }
            }
            if (now < kIdentityVersion)
                fillTitleKeys(c);
            c.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
            c.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
        });
    }
    return std::nullopt;
}

template <typename F> bool HistoryStore::Shared::run(F body, Access access) {
    if (off)
        return false;
    std::optional<Problem> problem;
    bool full = false;
    QString note;
    // SQLite answers "busy" at once, without waiting, where waiting could deadlock (two connections
    // upgrading a read to a write, the journal switching to WAL): then the whole job is tried again,
    // each step being one transaction.
    const QDeadlineTimer patience(kBusyMs);
    for (bool again = true; again;) {
        again = false;
        problem.reset();
        full = false;
        const QFileInfo info(path);
        if (!prepared && info.isDir()) {
            problem = Problem{QStringLiteral("的位置上是一个文件夹"), true};
        } else {
            if (!prepared)
                QDir().mkpath(info.absolutePath());
            StoreConnection c(path, kBusyMs);
            try {
                if (!c.isOpen()) {
                    full = diskFull(c.errorCode());
                    problem = classify(c);
                } else if (!prepared) {
                    problem = prepare(c);
                }
                if (!problem) {
                    prepared = true;
                    body(c);
                    if (access == Access::Write)
                        backUp(c);
                }
            } catch (const Failure&) {
                const int code = c.errorCode() & 0xff;
                again = (code == kBusy || code == kLocked) && !patience.hasExpired();
                full = diskFull(code);
                problem = classify(c);
            }
        }
        if (again) {
            QThread::msleep(kRetryMs);
            continue;
        }
        // Renaming waits until the connection is closed.
        if (problem && !full && problem->keepAside) {
            bool moved = false;
            note = moveAside(moved);
            if (!moved)
                break;
            const QDate from = restored ? QDate() : restoreBackup();
            if (!from.isValid()) {
                note = QStringLiteral("原文件已另存为“%1”，下次启动将新建。").arg(note);
                break;
            }
            restored = true;
            prepared = false;
            again = true;
            if (log)
                log(QStringLiteral("观看历史数据库“%1”%2，原文件已另存为“%3”；观看记录已从 %4 的备份恢复。")
                        .arg(path, problem->what, note, from.toString(QStringLiteral("yyyy-MM-dd"))));
        }
    }
    if (full) {
        // The file is sound: this job failed, the next one tries again.
        bool& said = access == Access::Write ? toldFullWrite : toldFullRead;
        if (!said && log)
            log(access == Access::Write ? QStringLiteral("磁盘空间不足，本次观看记录未能保存。")
                                        : QStringLiteral("磁盘空间不足，观看记录暂时无法读取。"));
        said = true;
        return false;
    }
    if (problem) {
        turnOff(*problem, note);
        return false;
    }
    toldFullWrite = toldFullRead = false;
    return true;
}

HistoryStore::HistoryStore(const QString& path, const LogSink& log)
    : m_shared(std::make_shared<Shared>()), m_queue(QStringLiteral("历史")) {
    m_shared->path = path;
    m_shared->log = log;
    // Opened now, so that a broken file is reported at start, not at the first play.
    m_queue.post([s = m_shared] { s->run([](StoreConnection&) {}); });
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::setRecording(bool on) {
    m_shared->recording = on;
}

bool HistoryStore::isRecording() const {
    return m_shared->recording;
}

bool HistoryStore::isAvailable() const {
    return !m_shared->off;
}

void HistoryStore::recordPlay(const HistorySeries& series, const HistoryEpisode& episode) {
    if (!m_shared->recording)
        return;
    HistorySeries s = series;
    s.lastEpisode = episode.name;
    s.lastIndex = episode.index;
    s.playedAt = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, s, episode] {
        sh->run(
            [&](StoreConnection& c) {
                inTransaction(c, [&] {
                    upsertSeries(c, s);
                    c.exec(QStringLiteral(
                               "INSERT INTO episodes(iface, url, name, idx, updated_at, rule) "
                               "VALUES(?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT(iface, rule, url, name) DO UPDATE SET idx = excluded.idx, "
                               "updated_at = excluded.updated_at"),
                           {s.interfaceIndex, text(s.item.url), text(episode.name), episode.index, s.playedAt,
                            text(s.rule)});
                });
            },
            Access::Write);
    });
}

void HistoryStore::savePosition(const EpisodeKey& key, double position, double duration, bool finished) {
    if (!m_shared->recording)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, key, position, duration, finished, now] {
        // A save every few seconds must never cost the window a frame.
        Q_ASSERT(!QCoreApplication::instance() ||
                 QThread::currentThread() != QCoreApplication::instance()->thread());
        sh->run(
            [&](StoreConnection& c) {
                // A series the user removed while it played stays removed.
                c.exec(
                    QStringLiteral(
                        "INSERT INTO episodes(iface, url, name, position, duration, finished, updated_at, "
                        "rule) "
                        "SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE EXISTS(SELECT 1 FROM series WHERE iface = ? AND "
                        "rule = ? AND url = ?) ON CONFLICT(iface, rule, url, name) DO UPDATE SET "
                        "position = excluded.position, "
                        "duration = excluded.duration, finished = excluded.finished, "
                        "updated_at = excluded.updated_at"),
                    {key.interfaceIndex, text(key.seriesUrl), text(key.episode), position, duration, finished,
                     now, text(key.rule), key.interfaceIndex, text(key.rule), text(key.seriesUrl)});
            },
            Access::Write);
    });
}

void HistoryStore::remove(const SourceKey& source, const QString& seriesUrl) {
    m_queue.post([sh = m_shared, source, seriesUrl] {
        sh->run(
            [&](StoreConnection& c) {
                inTransaction(c, [&] {
                    c.exec(QStringLiteral("DELETE FROM episodes WHERE iface = ? AND rule = ? AND url = ?"),
                           {source.interfaceIndex, text(source.rule), seriesUrl});
                    c.exec(QStringLiteral("DELETE FROM series WHERE iface = ? AND rule = ? AND url = ?"),
                           {source.interfaceIndex, text(source.rule), seriesUrl});
                    // A match of a title nothing stored bears any more would still tell it was watched.
                    c.exec(
                        QStringLiteral("DELETE FROM identities WHERE title_key NOT IN (SELECT title_key FROM "
                                       "series) AND title_key NOT IN (SELECT title_key FROM follows)"));
                });
            },
            Access::Write);
    });
}

void HistoryStore::clear() {
    m_queue.post([sh = m_shared] {
        sh->run(
            [&sh](StoreConnection& c) {
                inTransaction(c, [&c] {
                    c.exec(QStringLiteral("DELETE FROM episodes"));
                    c.exec(QStringLiteral("DELETE FROM series"));
                    // Which titles were matched to which subject says what was watched.
                    c.exec(QStringLiteral("DELETE FROM identities"));
                    c.exec(QStringLiteral("DELETE FROM chosen_sources"));
                });
                // A cleared history must not live on in the copies, nor come back from one: they
                // are made again now, with the follows.
                sh->dropBackups();
            },
            Access::Write);
    });
}

void HistoryStore::recent(int n, const std::shared_ptr<HandBack>& back,
                          std::function<void(QVector<ContinueEntry>)> done) {
    m_queue.post([sh = m_shared, n, back, done = std::move(done)] {
        QVector<ContinueEntry> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            // One card per series: the source it was watched on last stands for all of them.
            QSqlQuery q =
                c.exec(QStringLiteral(
                           "SELECT %1, e.position, e.duration, e.finished, f.count FROM %2 "
                           "LEFT JOIN episodes e ON e.iface = s.iface AND e.rule = s.rule AND e.url = s.url "
                           "AND e.name = s.last_episode "
                           "LEFT JOIN follows f ON f.iface = s.iface AND f.rule = s.rule AND f.url = s.url "
                           "ORDER BY s.played_at DESC")
                           .arg(kSeriesColumns, kSeriesFrom));
            QSet<QString> seen;
            constexpr int k = kSeriesColumnCount;
            while (out.size() < n && q.next()) {
                ContinueEntry e;
                e.series = seriesFrom(q);
                const QString series = e.series.identity.key();
                if (!series.isEmpty() && seen.contains(series))
                    continue;
                seen.insert(series);
                // A follow's check may know of episodes listed since the series was opened.
                e.known = qMax(e.series.known, q.value(k + 3).toInt());
                if (q.value(k + 2).toBool() && e.known > 0 && e.series.lastIndex >= e.known) {
                    e.ended = true;
                    e.episode = e.series.lastEpisode;
                    e.index = e.series.lastIndex;
                } else if (q.value(k + 2).toBool()) {
                    e.next = true;
                    e.index = e.series.lastIndex + 1;
                } else {
                    e.episode = e.series.lastEpisode;
                    e.index = e.series.lastIndex;
                    e.position = q.value(k).toDouble();
                    e.duration = q.value(k + 1).toDouble();
                }
                out.push_back(std::move(e));
            }
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::episodesOf(const SourceKey& source, const QString& seriesUrl,
                              const std::shared_ptr<HandBack>& back,
                              std::function<void(QVector<HistoryEpisode>)> done) {
    m_queue.post([sh = m_shared, source, seriesUrl, back, done = std::move(done)] {
        QVector<HistoryEpisode> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            QSqlQuery q =
                c.exec(QStringLiteral("SELECT name, idx, position, duration, finished, updated_at FROM "
                                      "episodes WHERE iface = ? AND rule = ? AND url = ? ORDER BY idx"),
                       {source.interfaceIndex, text(source.rule), seriesUrl});
            while (q.next())
                out.push_back(episodeFrom(q, 0));
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::setSubject(const QString& title, int subjectId) {
    if (!m_shared->recording || subjectId <= 0)
        return;
    const QString key = SeriesIdentity::titleKeyOf(title);
    // A series without a title is matched to nothing: it would join every other one.
    if (key.isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, key, subjectId, now] {
        sh->run(
            [&](StoreConnection& c) {
                // A corrected match moves every row of the title with it.
                c.exec(QStringLiteral(
                           "INSERT INTO identities(title_key, subject_id, updated_at) VALUES(?, ?, ?) "
                           "ON CONFLICT(title_key) DO UPDATE SET subject_id = excluded.subject_id, "
                           "updated_at = excluded.updated_at WHERE subject_id != excluded.subject_id"),
                       {key, subjectId, now});
            },
            Access::Write);
    });
}

namespace {

void keepNewer(std::optional<HistoryEpisode>& best, const HistoryEpisode& e) {
    if (!best || e.updatedAt > best->updatedAt)
        best = e;
}

} // namespace

void HistoryStore::progressOf(const SourceKey& source, const SearchItem& item, const EpisodeTable& table,
                              const std::shared_ptr<HandBack>& back,
                              std::function<void(QVector<HistoryEpisode>)> done) {
    m_queue.post([sh = m_shared, source, item, table, back, done = std::move(done)] {
        QVector<HistoryEpisode> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            const QString key = text(SeriesIdentity::titleKeyOf(item.title));
            const int subject =
                c.value(QStringLiteral("SELECT subject_id FROM identities WHERE title_key = ?"), {key})
                    .toInt();
            // This source's own row (its title may have changed since), and every row of the series.
            QSqlQuery rows =
                c.exec(QStringLiteral(
                           "SELECT s.iface, s.rule, s.url, s.first_number FROM series s WHERE (s.iface = ? "
                           "AND s.rule = ? AND s.url = ?) OR (s.title_key = ? AND s.title_key != '') OR "
                           "s.title_key IN (SELECT "
                           "title_key FROM identities WHERE subject_id = ? AND subject_id > 0)"),
                       {source.interfaceIndex, text(source.rule), text(item.url), key, subject});
            // Each source's saved episodes by the key they are found by (see EpisodeNumber::keys).
            QVector<QHash<QString, HistoryEpisode>> lists;
            while (rows.next()) {
                const bool own = rows.value(0).toInt() == source.interfaceIndex &&
                                 rows.value(1).toString() == source.rule &&
                                 rows.value(2).toString() == item.url;
                // This source's own episodes are found by their names: the list on screen is theirs.
                const int savedFirst = own ? 0 : rows.value(3).toInt();
                QHash<QString, HistoryEpisode> saved;
                QSqlQuery q =
                    c.exec(QStringLiteral("SELECT name, idx, position, duration, finished, updated_at "
                                          "FROM episodes WHERE iface = ? AND rule = ? AND url = ?"),
                           {rows.value(0), rows.value(1), rows.value(2)});
                while (q.next()) {
                    const HistoryEpisode e = episodeFrom(q, 0);
                    saved.insert(EpisodeNumber::keys(e.name, savedFirst).first(), e);
                }
                lists.push_back(std::move(saved));
            }
            const int first = EpisodeNumber::firstOf(table);
            for (auto it = table.cbegin(); it != table.cend(); ++it) {
                std::optional<HistoryEpisode> best;
                for (const QString& k : EpisodeNumber::keys(it.value().first, first))
                    for (const QHash<QString, HistoryEpisode>& saved : lists)
                        if (const auto e = saved.constFind(k); e != saved.cend())
                            keepNewer(best, *e);
                if (!best)
                    continue;
                best->name = it.value().first;
                best->index = it.key();
                out.push_back(*best);
            }
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::list(const QString& filter, const std::shared_ptr<HandBack>& back,
                        std::function<void(QVector<HistorySeries>)> done) {
    m_queue.post([sh = m_shared, filter, back, done = std::move(done)] {
        QVector<HistorySeries> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            QString pattern = filter;
            pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('%'), QLatin1String("\\%"))
                .replace(QLatin1Char('_'), QLatin1String("\\_"));
            QSqlQuery q = c.exec(
                QStringLiteral("SELECT %1 FROM %2 WHERE s.title LIKE ? ESCAPE '\\' ORDER BY s.played_at DESC")
                    .arg(kSeriesColumns, kSeriesFrom),
                {QLatin1Char('%') + pattern + QLatin1Char('%')});
            while (q.next())
                out.push_back(seriesFrom(q));
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::exportJson(const QString& path, const std::shared_ptr<HandBack>& back, Done done) {
    m_queue.post([sh = m_shared, path, back, done = std::move(done)] {
        bool ok = false;
        QString message;
        const bool usable = sh->run([&](StoreConnection& c) {
            json all = json::array();
            QSqlQuery q = c.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY s.played_at DESC")
                                     .arg(kSeriesColumns, kSeriesFrom));
            while (q.next()) {
                const HistorySeries s = seriesFrom(q);
                json episodes = json::array();
                QSqlQuery e =
                    c.exec(QStringLiteral("SELECT name, idx, position, duration, finished, updated_at FROM "
                                          "episodes WHERE iface = ? AND rule = ? AND url = ? ORDER BY idx"),
                           {s.interfaceIndex, text(s.rule), s.item.url});
                while (e.next()) {
                    const HistoryEpisode ep = episodeFrom(e, 0);
                    episodes.push_back({{"name", ep.name.toStdString()},
                                        {"index", ep.index},
                                        {"position", ep.position},
                                        {"duration", ep.duration},
                                        {"finished", ep.finished},
                                        {"updated_at", ep.updatedAt}});
                }
                json entry = {{"interface", s.interfaceIndex},
                              {"item", json::parse(itemToJson(s.item))},
                              {"last_episode", s.lastEpisode.toStdString()},
                              {"last_index", s.lastIndex},
                              {"played_at", s.playedAt},
                              {"episodes", std::move(episodes)}};
                if (!s.rule.isEmpty())
                    entry["rule"] = s.rule.toStdString();
                all.push_back(std::move(entry));
            }
            const json doc = {{"format", kFormat}, {"version", kFormatVersion}, {"series", all}};
            const QByteArray bytes = QByteArray::fromStdString(doc.dump(1));
            QString reason;
            ok = SafeFile::write(path, bytes, &reason);
            message = ok ? QStringLiteral("已导出 %1 部番剧的观看记录到“%2”。").arg(all.size()).arg(path)
                         : QStringLiteral("无法写入“%1”：%2").arg(path, reason);
        });
        if (!usable)
            message = QStringLiteral("观看历史已关闭，无法导出。");
        back->post([done, ok, message] { done(ok, message); });
    });
}

namespace {

bool isNumber(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number();
}

// Integers only: a huge floating number converted to an integer is undefined.
bool isInteger(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number_integer();
}

// The imported series, checked; throws Failure with what is wrong.
std::vector<std::pair<HistorySeries, QVector<HistoryEpisode>>> readImport(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("无法读取“%1”：%2").arg(path, file.errorString()));
    if (file.size() > kMaxImportBytes)
        throw Failure(QStringLiteral("文件“%1”过大，不是本程序导出的观看历史。").arg(path));
    // A device may report no size; the cap holds all the same.
    const QByteArray bytes = file.read(kMaxImportBytes + 1);
    if (bytes.size() > kMaxImportBytes)
        throw Failure(QStringLiteral("文件“%1”过大，不是本程序导出的观看历史。").arg(path));
    bool tooDeep = false;
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (depth > kMaxImportDepth)
            tooDeep = true;
        return !tooDeep;
    };
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), depthCheck, false);
    const QString foreign = QStringLiteral("文件“%1”不是本程序导出的观看历史").arg(path);
    if (tooDeep || doc.is_discarded() || !doc.is_object())
        throw Failure(foreign + QStringLiteral("（不是有效的 JSON）。"));
    const auto format = doc.find("format");
    const auto version = doc.find("version");
    const auto series = doc.find("series");
    if (format == doc.end() || *format != kFormat || version == doc.end() || !version->is_number_integer() ||
        series == doc.end() || !series->is_array())
        throw Failure(foreign + QStringLiteral("。"));
    if (version->get<int>() > kFormatVersion)
        throw Failure(QStringLiteral("文件“%1”来自较新版本的程序，无法导入。").arg(path));

    std::vector<std::pair<HistorySeries, QVector<HistoryEpisode>>> out;
    int n = 0;
    for (const json& entry : *series) {
        ++n;
        const QString bad =
            QStringLiteral("文件“%1”的第 %2 条记录格式不对，未导入任何内容。").arg(path).arg(n);
        if (!entry.is_object() || !isInteger(entry, "interface") || !isInteger(entry, "played_at") ||
            !entry.contains("item") || !entry["item"].is_object() || !entry.contains("episodes") ||
            !entry["episodes"].is_array())
            throw Failure(bad);
        HistorySeries s;
        s.interfaceIndex = entry["interface"].get<int>();
        s.rule = fromJson(entry, "rule");
        s.item = itemFromJson(entry["item"]);
        s.lastEpisode = fromJson(entry, "last_episode");
        s.lastIndex = isInteger(entry, "last_index") ? entry["last_index"].get<int>() : 0;
        s.playedAt = entry["played_at"].get<qint64>();
        // A name goes only with interface 0, and interface 0 only with a name: any other pair would be
        // a key that no source ever writes.
        if (s.item.url.isEmpty() || (s.interfaceIndex == 0) == s.rule.isEmpty())
            throw Failure(bad);
        QVector<HistoryEpisode> episodes;
        for (const json& e : entry["episodes"]) {
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
                !isInteger(e, "updated_at"))
                throw Failure(bad);
            HistoryEpisode ep;
            ep.name = fromJson(e, "name");
            ep.index = isInteger(e, "index") ? e["index"].get<int>() : 0;
            ep.position = isNumber(e, "position") ? e["position"].get<double>() : 0;
            ep.duration = isNumber(e, "duration") ? e["duration"].get<double>() : 0;
            ep.finished = e.contains("finished") && e["finished"].is_boolean() && e["finished"].get<bool>();
            ep.updatedAt = e["updated_at"].get<qint64>();
            episodes.push_back(ep);
        }
        out.emplace_back(std::move(s), std::move(episodes));
    }
    return out;
}

} // namespace

void HistoryStore::importJson(const QString& path, const std::shared_ptr<HandBack>& back, Done done) {
    m_queue.post([sh = m_shared, path, back, done = std::move(done)] {
        bool ok = false;
        QString message;
        std::vector<std::pair<HistorySeries, QVector<HistoryEpisode>>> entries;
        try {
            entries = readImport(path);
        } catch (const Failure& f) {
            message = f.message();
        } catch (const std::exception&) {
            message = QStringLiteral("文件“%1”不是本程序导出的观看历史。").arg(path);
        }
        if (message.isEmpty()) {
            int taken = 0;
            const bool usable = sh->run(
                [&](StoreConnection& c) {
                    taken = 0;
                    inTransaction(c, [&] {
                        for (const auto& [s, episodes] : entries) {
                            const QVariant mine = c.value(
                                QStringLiteral(
                                    "SELECT played_at FROM series WHERE iface = ? AND rule = ? AND url = ?"),
                                {s.interfaceIndex, text(s.rule), s.item.url});
                            if (!mine.isValid() || mine.toLongLong() < s.playedAt) {
                                upsertSeries(c, s);
                                ++taken;
                            }
                            for (const HistoryEpisode& e : episodes) {
                                c.exec(QStringLiteral(
                                           "INSERT INTO episodes(iface, url, name, idx, position, duration, "
                                           "finished, updated_at, rule) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                           "ON CONFLICT(iface, rule, url, name) DO "
                                           "UPDATE SET idx = excluded.idx, position = excluded.position, "
                                           "duration = "
                                           "excluded.duration, finished = excluded.finished, updated_at = "
                                           "excluded.updated_at WHERE excluded.updated_at > "
                                           "episodes.updated_at"),
                                       {s.interfaceIndex, text(s.item.url), text(e.name), e.index, e.position,
                                        e.duration, e.finished, e.updatedAt, text(s.rule)});
                            }
                        }
                    });
                },
                Access::Write);
            ok = usable;
            message = usable
                          ? QStringLiteral("已导入“%1”：%2 部番剧的记录较新，已采用。").arg(path).arg(taken)
                          : QStringLiteral("观看历史已关闭，无法导入。");
        }
        back->post([done, ok, message] { done(ok, message); });
    });
}

namespace {

const QString kFollowColumns = QStringLiteral(
    "iface, url, title, cover, item, seen_count, count, latest, followed_at, checked_at, failure, rule");

FollowEntry followFrom(const QSqlQuery& q) {
    FollowEntry f;
    f.interfaceIndex = q.value(0).toInt();
    f.item = itemFromText(q.value(4).toString());
    f.item.url = q.value(1).toString();
    f.item.title = q.value(2).toString();
    f.item.cover = q.value(3).toString();
    f.seenCount = q.value(5).toInt();
    f.count = q.value(6).toInt();
    f.latest = q.value(7).toString();
    f.followedAt = q.value(8).toLongLong();
    f.checkedAt = q.value(9).toLongLong();
    f.failure = q.value(10).toString();
    f.rule = q.value(11).toString();
    return f;
}

} // namespace

void HistoryStore::follow(const SourceKey& source, const SearchItem& item, int count, const QString& latest,
                          const std::shared_ptr<HandBack>& back, std::function<void(bool)> done) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, source, item, count, latest, now, back, done = std::move(done)] {
        const bool stored = sh->run(
            [&](StoreConnection& c) {
                c.exec(QStringLiteral(
                           "INSERT INTO follows(iface, url, title, cover, item, seen_count, count, latest, "
                           "followed_at, rule, title_key) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT(iface, rule, url) DO "
                           "UPDATE SET title = excluded.title, cover = excluded.cover, item = "
                           "excluded.item, seen_count = excluded.seen_count, count = excluded.count, "
                           "latest = excluded.latest, title_key = excluded.title_key"),
                       {source.interfaceIndex, text(item.url), text(item.title), text(item.cover),
                        QString::fromStdString(itemToJson(item)), count, count, text(latest), now,
                        text(source.rule), text(SeriesIdentity::titleKeyOf(item.title))});
            },
            Access::Write);
        if (back && done)
            back->post([done, stored] { done(stored); });
    });
}

void HistoryStore::unfollow(const SourceKey& source, const QString& seriesUrl,
                            const std::shared_ptr<HandBack>& back, std::function<void(bool)> done) {
    m_queue.post([sh = m_shared, source, seriesUrl, back, done = std::move(done)] {
        const bool stored = sh->run(
            [&](StoreConnection& c) {
                c.exec(QStringLiteral("DELETE FROM follows WHERE iface = ? AND rule = ? AND url = ?"),
                       {source.interfaceIndex, text(source.rule), text(seriesUrl)});
            },
            Access::Write);
        if (back && done)
            back->post([done, stored] { done(stored); });
    });
}

void HistoryStore::setKnown(const SourceKey& source, const QString& seriesUrl, int count, int firstNumber) {
    if (!m_shared->recording || count <= 0)
        return;
    m_queue.post([sh = m_shared, source, seriesUrl, count, firstNumber] {
        sh->run(
            [&](StoreConnection& c) {
                c.exec(QStringLiteral("UPDATE series SET known = ?, first_number = CASE WHEN ? > 0 THEN ? "
                                      "ELSE first_number END WHERE iface = ? AND rule = ? AND url = ?"),
                       {count, firstNumber, firstNumber, source.interfaceIndex, text(source.rule),
                        text(seriesUrl)});
            },
            Access::Write);
    });
}

void HistoryStore::markSeen(const SourceKey& source, const QString& seriesUrl, int count,
                            const QString& latest) {
    m_queue.post([sh = m_shared, source, seriesUrl, count, latest] {
        sh->run(
            [&](StoreConnection& c) {
                c.exec(
                    QStringLiteral("UPDATE follows SET seen_count = ?, count = ?, latest = ?, failure = '' "
                                   "WHERE iface = ? AND rule = ? AND url = ?"),
                    {count, count, text(latest), source.interfaceIndex, text(source.rule), text(seriesUrl)});
            },
            Access::Write);
    });
}

void HistoryStore::saveCheck(const SourceKey& source, const QString& seriesUrl, int count,
                             const QString& latest, const QString& failure) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, source, seriesUrl, count, latest, failure, now] {
        sh->run(
            [&](StoreConnection& c) {
                // A failed check keeps the count it had: nothing the user saw is lost to a bad reply.
                if (failure.isEmpty())
                    c.exec(QStringLiteral(
                               "UPDATE follows SET count = ?, latest = ?, checked_at = ?, failure = '' "
                               "WHERE iface = ? AND rule = ? AND url = ?"),
                           {count, text(latest), now, source.interfaceIndex, text(source.rule),
                            text(seriesUrl)});
                else
                    c.exec(
                        QStringLiteral("UPDATE follows SET checked_at = ?, failure = ? WHERE iface = ? AND "
                                       "rule = ? AND url = ?"),
                        {now, failure, source.interfaceIndex, text(source.rule), text(seriesUrl)});
            },
            Access::Write);
    });
}

void HistoryStore::follows(const std::shared_ptr<HandBack>& back,
                           std::function<void(QVector<FollowEntry>)> done) {
    m_queue.post([sh = m_shared, back, done = std::move(done)] {
        QVector<FollowEntry> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            // Series with new episodes first, then the newest followed.
            QSqlQuery q = c.exec(QStringLiteral("SELECT %1 FROM follows ORDER BY count > seen_count DESC, "
                                                "followed_at DESC")
                                     .arg(kFollowColumns));
            while (q.next())
                out.push_back(followFrom(q));
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::followOf(const SourceKey& source, const QString& seriesUrl,
                            const std::shared_ptr<HandBack>& back,
                            std::function<void(std::optional<FollowEntry>)> done) {
    m_queue.post([sh = m_shared, source, seriesUrl, back, done = std::move(done)] {
        std::optional<FollowEntry> out;
        sh->run([&](StoreConnection& c) {
            out.reset();
            QSqlQuery q =
                c.exec(QStringLiteral("SELECT %1 FROM follows WHERE iface = ? AND rule = ? AND url = ?")
                           .arg(kFollowColumns),
                       {source.interfaceIndex, text(source.rule), text(seriesUrl)});
            if (q.next())
                out = followFrom(q);
        });
        back->post([done, out] { done(out); });
    });
}

void HistoryStore::chooseSource(const QString& title, const SourceKey& source, const SearchItem& item) {
    const QString key = SeriesIdentity::titleKeyOf(title);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, key, source, item, now] {
        sh->run(
            [&](StoreConnection& c) {
                c.exec(QStringLiteral("INSERT INTO chosen_sources(title_key, iface, rule, item, chosen_at) "
                                      "VALUES(?, ?, ?, ?, ?) ON CONFLICT(title_key) DO UPDATE SET iface = "
                                      "excluded.iface, rule = excluded.rule, item = excluded.item, "
                                      "chosen_at = excluded.chosen_at"),
                       {text(key), source.interfaceIndex, text(source.rule),
                        QString::fromStdString(itemToJson(item)), now});
            },
            Access::Write);
    });
}

void HistoryStore::chosenSources(const std::shared_ptr<HandBack>& back,
                                 std::function<void(QVector<ChosenSource>)> done) {
    m_queue.post([sh = m_shared, back, done = std::move(done)] {
        QVector<ChosenSource> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            QSqlQuery q = c.exec(QStringLiteral("SELECT title_key, iface, rule, item FROM chosen_sources"));
            while (q.next())
                out.push_back({q.value(0).toString(), SourceKey(q.value(1).toInt(), q.value(2).toString()),
                               itemFromText(q.value(3).toString())});
        });
        back->post([done, out] { done(out); });
    });
}

double HistoryStore::resumePoint(const HistoryEpisode& episode) {
    if (episode.finished)
        return 0;
    return std::max(0.0, episode.position - kResumeBackSeconds);
}

void HistoryStore::addPending(const PendingMark& mark, const std::shared_ptr<HandBack>& back,
                              std::function<void(qint64 id)> done) {
    const qint64 now = mark.createdAt > 0 ? mark.createdAt : QDateTime::currentMSecsSinceEpoch();
    m_queue.post([sh = m_shared, mark, now, back, done = std::move(done)] {
        qint64 id = 0;
        sh->run(
            [&](StoreConnection& c) {
                const QSqlQuery q = c.exec(
                    QStringLiteral(
                        "INSERT INTO bangumi_pending(subject_id, episode_id, kind, body, created_at) "
                        "VALUES(?, ?, ?, ?, ?)"),
                    {mark.subjectId, mark.episodeId, text(mark.kind), QString::fromUtf8(mark.body), now});
                id = q.lastInsertId().toLongLong();
            },
            Access::Write);
        if (back && done)
            back->post([done, id] { done(id); });
    });
}

void HistoryStore::removePending(qint64 id) {
    m_queue.post([sh = m_shared, id] {
        sh->run(
            [&](StoreConnection& c) {
                c.exec(QStringLiteral("DELETE FROM bangumi_pending WHERE id = ?"), {id});
            },
            Access::Write);
    });
}

void HistoryStore::pendingMarks(const std::shared_ptr<HandBack>& back,
                                std::function<void(QVector<PendingMark>)> done) {
    m_queue.post([sh = m_shared, back, done = std::move(done)] {
        QVector<PendingMark> out;
        sh->run([&](StoreConnection& c) {
            out.clear();
            QSqlQuery q =
                c.exec(QStringLiteral("SELECT id, subject_id, episode_id, kind, body, created_at FROM "
                                      "bangumi_pending ORDER BY id LIMIT %1")
                           .arg(kMaxPendingMarks));
            while (q.next()) {
                PendingMark m;
                m.id = q.value(0).toLongLong();
                m.subjectId = q.value(1).toInt();
                m.episodeId = q.value(2).toInt();
                m.kind = q.value(3).toString();
                m.body = q.value(4).toString().toUtf8();
                m.createdAt = q.value(5).toLongLong();
                out.push_back(m);
            }
        });
        back->post([done, out] { done(out); });
    });
}
