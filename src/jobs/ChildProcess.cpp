#include "jobs/ChildProcess.h"

#include <QDeadlineTimer>
#include <QList>
#include <algorithm>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
// How often a waiting worker looks at its token.
constexpr int kWaitPollMs = 50;

std::vector<QByteArray> argvStorage(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    return storage;
}

// This process's environment with the NAME=VALUE entries of added put in; the pointers live as long
// as added and the environment.
std::vector<char*> environmentWith(std::vector<QByteArray>& added) {
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry = QByteArray::fromRawData(*e, int(std::strlen(*e)));
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        const bool replaced = std::any_of(added.begin(), added.end(),
                                          [&name](const QByteArray& a) { return a.startsWith(name); });
        if (!replaced)
            envp.push_back(*e);
    }
    for (QByteArray& e : added)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    return envp;
}
} // namespace

bool ChildProcess::start(const QString& program, const QStringList& arguments, qint64* pid, QString* error,
                         const QList<QByteArray>& environment) {
    std::vector<QByteArray> envStorage(environment.begin(), environment.end());
    std::vector<char*> envp = environmentWith(envStorage);
    std::vector<QByteArray> storage = argvStorage(program, arguments);
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // The player gets nothing of ours that was opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t child = 0;
    // glibc reports a failed exec here, not as a child that exits at once.
    const int rc = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    *pid = child;
    return true;
}

bool ChildProcess::waitForEnd(qint64 pid, const CancelToken& token) {
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_t(pid), &status, WNOHANG);
        if (r == pid_t(pid) || (r < 0 && errno != EINTR))
            return true;
        if (token.isCancelled())
            return false;
        QThread::msleep(kWaitPollMs);
    }
}

void ChildProcess::killGroup(qint64 pid, bool reap) {
    ::kill(-pid_t(pid), SIGKILL);
    if (reap) {
        ::kill(pid_t(pid), SIGKILL);
        int status = 0;
        while (waitpid(pid_t(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::startPiped(const QString& program, const QStringList& arguments,
                              const QList<QByteArray>& environment, bool withInput, Piped* started,
                              QString* error) {
    std::vector<QByteArray> storage = argvStorage(program, arguments);
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage(environment.begin(), environment.end());
    std::vector<char*> envp = environmentWith(envStorage);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The input goes through a socket rather than a pipe: send() can be told not to raise SIGPIPE
    // when the helper ends without reading it all.
    int in[2] = {-1, -1};
    if (withInput && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a browser engine's helpers die with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, argv.front(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (in[1] >= 0)
        ::close(in[1]);
    if (rc != 0) {
        ::close(fds[0]);
        if (in[0] >= 0)
            ::close(in[0]);
        *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    started->pid = child;
    started->input = in[0];
    started->output = fds[0];
    return true;
}

ChildProcess::Captured ChildProcess::capture(const QString& program, const QStringList& arguments,
                                             int timeoutMs, qint64 maxOutput, const CancelToken& token,
                                             const std::function<bool(const QByteArray&)>& onLine,
                                             const QList<QByteArray>& environment, const QByteArray& input) {
    Captured result;
    Piped started;
    if (!startPiped(program, arguments, environment, !input.isEmpty(), &started, &result.error))
        return result;
    const pid_t child = pid_t(started.pid);
    const int out = started.output;
    int inFd = started.input;
    auto closeInput = [&inFd] {
        if (inFd >= 0)
            ::close(inFd);
        inFd = -1;
    };
    qsizetype written = 0;
    // Sends what the socket takes now; its end once all is sent, or for good when the helper is gone.
    auto feed = [&] {
        while (inFd >= 0 && written < input.size()) {
            const ssize_t n = ::send(inFd, input.constData() + written, size_t(input.size() - written),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                written += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            else
                closeInput();
        }
        closeInput();
    };
    feed();

    QDeadlineTimer deadline(timeoutMs);
    qsizetype lineStart = 0;
    bool open = true;
    // Hands every complete line to onLine; true when it asks to stop.
    auto takeLines = [&](bool all) {
        for (;;) {
            qsizetype end = result.output.indexOf('\n', lineStart);
            if (end < 0) {
                if (!all || lineStart >= result.output.size())
                    return false;
                end = result.output.size();
            }
            const QByteArray line = result.output.mid(lineStart, end - lineStart);
            lineStart = end + 1;
            if (onLine && onLine(line))
                return true;
        }
    };
    auto finish = [&](End end) {
        killGroup(child, true);
        ::close(out);
        closeInput();
        result.end = end;
        return result;
    };
    for (;;) {
        if (token.isCancelled())
            return finish(End::Cancelled);
        if (deadline.hasExpired())
            return finish(End::TimedOut);
        if (open) {
            pollfd p[2] = {{out, POLLIN, 0}, {inFd, POLLOUT, 0}};
            ::poll(p, inFd >= 0 ? 2 : 1, kWaitPollMs);
            feed();
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(out, buffer, sizeof buffer);
                if (n > 0) {
                    result.output.append(buffer, int(n));
                    if (result.output.size() > maxOutput)
                        return finish(End::TooMuchOutput);
                    continue;
                }
                if (n == 0)
                    open = false;
                break;
            }
            if (takeLines(false))
                return finish(End::Stopped);
        }
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            // Whatever it wrote before it ended still counts.
            char buffer[4096];
            ssize_t n = 0;
            while (open && (n = ::read(out, buffer, sizeof buffer)) > 0 && result.output.size() <= maxOutput)
                result.output.append(buffer, int(n));
            killGroup(child, false);
            ::close(out);
            closeInput();
            if (result.output.size() > maxOutput) {
                result.end = End::TooMuchOutput;
                return result;
            }
            if (takeLines(true)) {
                result.end = End::Stopped;
                return result;
            }
            result.end = WIFEXITED(status) ? End::Exited : End::Crashed;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        if (!open) {
            QThread::msleep(kWaitPollMs);
            feed();
        }
    }
}
