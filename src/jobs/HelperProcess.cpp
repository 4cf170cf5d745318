#include "jobs/HelperProcess.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// How often a waiting worker looks at its token.
constexpr int kWaitPollMs = 50;
} // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const QString& program, const QStringList& arguments,
                                                    const QList<QByteArray>& environment, QString* error) {
    std::unique_ptr<HelperProcess> helper(new HelperProcess);
    if (!ChildProcess::startPiped(program, arguments, environment, true, &helper->m_started, error))
        return nullptr;
    return helper;
}

HelperProcess::~HelperProcess() {
    end(true);
}

void HelperProcess::end(bool reap) {
    if (m_started.pid <= 0)
        return;
    ChildProcess::killGroup(m_started.pid, reap);
    ::close(m_started.input);
    ::close(m_started.output);
    m_started = ChildProcess::Piped();
}

ChildProcess::Captured HelperProcess::exchange(const QByteArray& request, int timeoutMs, qint64 maxOutput,
                                               const CancelToken& token,
                                               const std::function<bool(const QByteArray&)>& onLine) {
    ChildProcess::Captured result;
    if (!running()) {
        result.error = QStringLiteral("helper already ended");
        return result;
    }
    const auto finish = [&](ChildProcess::End end) {
        this->end(true);
        result.end = end;
        return result;
    };
    // A request is a line of a few hundred bytes: the socket takes it whole, or the helper is gone.
    const QByteArray line = request + '\n';
    qsizetype sent = 0;
    while (sent < line.size()) {
        const ssize_t n =
            ::send(m_started.input, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }

    result.output = m_unread;
    m_unread.clear();
    QDeadlineTimer deadline(timeoutMs);
    qsizetype lineStart = 0;
    // Hands every complete line to onLine; true once the answer is whole.
    const auto takeLines = [&] {
        for (;;) {
            const qsizetype lineEnd = result.output.indexOf('\n', lineStart);
            if (lineEnd < 0)
                return false;
            const QByteArray answered = result.output.mid(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            if (onLine(answered)) {
                m_unread = result.output.mid(lineStart);
                result.output.truncate(lineStart);
                return true;
            }
        }
    };
    if (takeLines()) {
        result.end = ChildProcess::End::Stopped;
        return result;
    }
    for (;;) {
        if (token.isCancelled())
            return finish(ChildProcess::End::Cancelled);
        if (deadline.hasExpired())
            return finish(ChildProcess::End::TimedOut);
        pollfd p{m_started.output, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        ::poll(&p, 1, int(qBound(qint64(0), left, qint64(kWaitPollMs))));
        char buffer[4096];
        bool closed = false;
        for (;;) {
            const ssize_t n = ::read(m_started.output, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, int(n));
                if (result.output.size() > maxOutput)
                    return finish(ChildProcess::End::TooMuchOutput);
                continue;
            }
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
        }
        if (takeLines()) {
            result.end = ChildProcess::End::Stopped;
            return result;
        }
        if (closed) {
            // It ended (or closed its output) before the answer was whole.
            const pid_t pid = pid_t(m_started.pid);
            ChildProcess::killGroup(pid, false);
            int status = 0;
            pid_t r = 0;
            while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            ::close(m_started.input);
            ::close(m_started.output);
            m_started = ChildProcess::Piped();
            if (r == pid && WIFEXITED(status)) {
                result.end = ChildProcess::End::Exited;
                result.exitCode = WEXITSTATUS(status);
            } else {
                // A signal ended it (ours, when it closed its output and lived on).
                result.end = ChildProcess::End::Crashed;
            }
            return result;
        }
    }
}
