#pragma once

#include "jobs/CancelToken.h"
#include "jobs/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A helper that stays started and answers one request after another: a request is a line on its
// standard input, its answer lines on its standard output. Starting a program costs more than most
// answers, so a helper kept warm saves that each time. Whatever goes wrong during an answer ends the
// helper, so that a hung or broken one is never asked again.
class HelperProcess {
public:
    // Null, with *error set, when the program cannot be started.
    static std::unique_ptr<HelperProcess> start(const QString& program, const QStringList& arguments,
                                                const QList<QByteArray>& environment, QString* error);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Sends request (one line, its newline added) and hands each line of the answer to onLine until
    // onLine returns true: the answer is whole (End::Stopped) and the helper can take the next request.
    // Any other end, as ChildProcess::capture names them, leaves the helper ended; output is this
    // answer's as far as it was read.
    ChildProcess::Captured exchange(const QByteArray& request, int timeoutMs, qint64 maxOutput,
                                    const CancelToken& token,
                                    const std::function<bool(const QByteArray& line)>& onLine);

    bool running() const { return m_started.pid > 0; }
    qint64 pid() const { return m_started.pid; }

private:
    HelperProcess() = default;
    void end(bool reap);

    ChildProcess::Piped m_started;
    QByteArray m_unread; // what the helper wrote beyond the last answer's end
};
