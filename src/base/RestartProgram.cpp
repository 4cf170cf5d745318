#include "base/RestartProgram.h"

#include "jobs/Failure.h"

#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#else
#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

#ifndef Q_OS_WIN
// The arguments exactly as the kernel handed them to this process: the application object may have
// taken its own options out of argv since.
QList<QByteArray> originalArguments() {
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("无法读取本次运行的启动参数：%1").arg(cmdline.errorString()));
    QByteArray all = cmdline.readAll();
    if (all.endsWith('\0'))
        all.chop(1);
    return all.split('\0');
}

// The new run must not inherit our sockets and files (a transfer still open, a settings file).
void closeOnExec() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own)
            continue;
        const int flags = fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

// Started through the link, the new run would be named after it ("exe") in process lists; the file
// it points to keeps our name. A program file replaced since the start leaves only the link.
QByteArray programFile() {
    const QByteArray link("/proc/self/exe");
    char target[4096];
    const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return link;
    const QByteArray path(target, static_cast<int>(n));
    return access(path.constData(), X_OK) == 0 ? path : link;
}
#endif

} // namespace

void restart_program() {
#ifdef Q_OS_WIN
    // Windows cannot replace a process image: start a copy on its own and end this run.
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), args))
        throw Failure(QStringLiteral("无法启动新的程序实例"));
    std::fflush(nullptr);
    std::_Exit(0);
#else
    QList<QByteArray> args = originalArguments();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    closeOnExec();
    std::fflush(nullptr);
    execv(programFile().constData(), argv.data());
    throw Failure(QString::fromLocal8Bit(std::strerror(errno)));
#endif
}
