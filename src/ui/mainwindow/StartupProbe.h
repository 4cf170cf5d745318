#pragma once

#include <QObject>

// For the start-up benchmark: when LUMORA_BENCH_STARTUP is set, prints one line
// "first-expose <nanoseconds since the epoch>" to standard output once the first window has been
// exposed and painted. Without the variable nothing is installed.
class StartupProbe : public QObject {
    Q_OBJECT
public:
    static void installIfAsked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit StartupProbe(QObject* parent) : QObject(parent) {}
};
