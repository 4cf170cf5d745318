#pragma once

#include "jobs/CancelToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Starts an outside program directly (never through a shell) and waits for it in a way that a
// closing program can give up on: cancelling the wait leaves the program running on its own.
class ChildProcess {
public:
    ChildProcess() = delete;

    // Standard streams go to the null device: nobody reads them, and a pipe would fill up while a
    // player runs for hours. A program without a "/" is looked up in PATH. False, with *error set,
    // when it cannot be started. environment: as capture() takes it.
    static bool start(const QString& program, const QStringList& arguments, qint64* pid, QString* error,
                      const QList<QByteArray>& environment = {});
    // Waits until the process has ended (true) or token is cancelled (false).
    static bool waitForEnd(qint64 pid, const CancelToken& token);

    // How a captured run ended.
    enum class End { Exited, Crashed, TimedOut, Cancelled, TooMuchOutput, Stopped, NotStarted };
    struct Captured {
        End end = End::NotStarted;
        int exitCode = -1;
        QByteArray output; // standard output as far as it was read
        QString error;     // why it did not start
    };
    // Runs a helper whose answer is its standard output; its standard error is the null device.
    // Each complete line goes to onLine; onLine returning true stops the helper at once
    // (End::Stopped). The helper and whatever it started are killed when it outlives timeoutMs,
    // writes more than maxOutput bytes or token is cancelled, so a hung or chatty helper never holds
    // the worker.
    //
    // environment: NAME=VALUE entries added to (or replacing those of) this process's environment;
    // a secret goes there rather than on the command line, which every local user can read.
    //
    // input: the helper's standard input, then its end (without input, the null device). Data goes
    // here rather than among the arguments, where a program may read it as a switch. What a helper
    // that ends or stops reading leaves unread is dropped.
    static Captured capture(const QString& program, const QStringList& arguments, int timeoutMs,
                            qint64 maxOutput, const CancelToken& token,
                            const std::function<bool(const QByteArray& line)>& onLine,
                            const QList<QByteArray>& environment = {}, const QByteArray& input = {});

    // A helper started with our end of its standard output (non-blocking) and, with withInput, of its
    // standard input (a socket); its standard error is the null device. It leads a process group of
    // its own. False, with *error set, when it cannot be started.
    struct Piped {
        qint64 pid = 0;
        int input = -1;
        int output = -1;
    };
    static bool startPiped(const QString& program, const QStringList& arguments,
                           const QList<QByteArray>& environment, bool withInput, Piped* started,
                           QString* error);
    // Ends what is left of a helper's process group; with reap, the helper itself is killed and reaped.
    static void killGroup(qint64 pid, bool reap);
};
