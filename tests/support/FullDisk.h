#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

namespace TestSupport {

// A tiny filesystem of its own, so that writes meet a real "no space left on device": a tmpfs
// mounted in a private mount namespace of a waiting child, reached from here through that child's
// root (/proc/<pid>/root/...). Nothing is mounted where anyone else would see it, and it goes with
// the child. Needs root, or user namespaces for the unprivileged (tried after).
class FullDisk {
public:
    explicit FullDisk(int kilobytes = 256) {
        if (!m_mountPoint.isValid()) {
            m_problem = QStringLiteral("no temporary folder");
            return;
        }
        const QString script = QStringLiteral("mount -t tmpfs -o size=%1k,mode=0755 lumora-test-disk \"$1\" "
                                              "&& echo ready && exec cat >/dev/null");
        for (const bool asUser : {false, true}) {
            if (asUser && geteuid() == 0)
                break;
            QStringList args{QStringLiteral("-m"),  QStringLiteral("sh"), QStringLiteral("-c"),
                             script.arg(kilobytes), QStringLiteral("sh"), m_mountPoint.path()};
            if (asUser)
                args.prepend(QStringLiteral("-r"));
            m_child.start(QStringLiteral("unshare"), args);
            QByteArray said;
            while (m_child.waitForReadyRead(30000) &&
                   !(said += m_child.readAllStandardOutput()).contains("ready")) {
            }
            if (said.contains("ready"))
                return;
            m_problem = QString::fromLocal8Bit(said + m_child.readAllStandardError()).trimmed();
            stop();
        }
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("unshare could not mount a tmpfs");
    }
    ~FullDisk() { stop(); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool isValid() const { return m_child.state() == QProcess::Running; }
    QString problem() const { return m_problem; }
    QString path() const {
        return QStringLiteral("/proc/%1/root%2").arg(m_child.processId()).arg(m_mountPoint.path());
    }
    QString filePath(const QString& name) const { return QDir(path()).filePath(name); }

    // Takes up what is left, so that the next write of any size fails.
    bool fill() {
        QFile f(filePath(QStringLiteral(".filler")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size()) {
        }
        // Whatever is smaller than a block.
        while (f.write(block.left(1)) == 1) {
        }
        return true;
    }
    void release() { QFile::remove(filePath(QStringLiteral(".filler"))); }

private:
    void stop() {
        if (m_child.state() == QProcess::NotRunning)
            return;
        m_child.closeWriteChannel();
        if (!m_child.waitForFinished(10000)) {
            m_child.kill();
            m_child.waitForFinished();
        }
    }

    QTemporaryDir m_mountPoint;
    QProcess m_child;
    QString m_problem;
};

} // namespace TestSupport
