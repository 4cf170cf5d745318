#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TestSupport {

// Shows that a value from a rule never becomes a switch of a program Lumora starts: a program that
// leaves a marker file when it runs (a switch such as --renderer-cmd-prefix would run it), and the
// command lines of this process's descendants, read while they run.
class SwitchProbe {
public:
    // A rule value that looks like a switch, and the switch it would be.
    struct Row {
        const char* name;
        QString userAgent;
        QString referer;
        QString query; // added to the page's address
        QString switchName;
    };

    SwitchProbe();
    ~SwitchProbe() { stopWatching(); }
    bool isValid() const { return m_valid; }
    // The marker program: it records that it ran, then runs its arguments.
    QString program() const { return m_dir.filePath(QStringLiteral("marker.sh")); }
    bool ran() const;
    // Hostile values with the marker program in them: with and without "=", in the query, with
    // spaces and quotes.
    QList<Row> rows() const;

    // Reads the command lines of this process's descendants on a thread of its own until
    // stopWatching: a child that lives for less than one of the test thread's stalls on a busy
    // machine is still seen.
    void startWatching();
    void stopWatching();
    // Drops what was sampled so far.
    void forget() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
        m_pids.clear();
        m_commandLines.clear();
    }
    // How many different processes were seen.
    int processesSeen() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_pids.size();
    }
    // A sampled argument (the program's name excluded) that is name or starts with "name=", and
    // the command line it was in; empty when none.
    QString argumentNamed(const QString& name) const;
    // The sampled command lines whose program's name ends in suffix.
    QList<QStringList> commandLinesOf(const QString& suffix) const;

    // The processes below root, through the parent links in /proc.
    static QList<qint64> descendants(qint64 root);

private:
    // Reads the command line of every descendant of this process now.
    void sample();
    // A file of /proc, read whole up to limit bytes.
    static QByteArray readSmall(const char* path, int limit);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QSet<QByteArray> m_seen; // pid and command line
    QSet<qint64> m_pids;
    QList<QStringList> m_commandLines;
    mutable std::mutex m_mutex;
    std::thread m_watcher;
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
};

} // namespace TestSupport
