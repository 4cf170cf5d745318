#pragma once

#include "jobs/CancelToken.h"

#include <QString>
#include <QStringList>

// Starts an outside program directly (never through a shell) and waits for it in a way that a
// closing program can give up on: cancelling the wait leaves the program running on its own.
class ChildProcess {
public:
    ChildProcess() = delete;

    // Standard streams go to the null device: nobody reads them, and a pipe would fill up while a
    // player runs for hours. A program without a "/" is looked up in PATH. False, with *error set,
    // when it cannot be started.
    static bool start(const QString& program, const QStringList& arguments, qint64* pid, QString* error);
    // Waits until the process has ended (true) or token is cancelled (false).
    static bool waitForEnd(qint64 pid, const CancelToken& token);
};
