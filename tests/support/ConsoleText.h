#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// Reading the consoles back in GUI tests (header-only: the support library links no widgets).
namespace TestSupport {

inline QStringList consoleLines(const QPlainTextEdit* console) {
    return console->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An entry without its "HH:mm:ss " stamp.
inline QString entryBody(const QString& entry) {
    return entry.mid(9);
}

inline QStringList consoleBodies(const QPlainTextEdit* console) {
    QStringList out;
    for (const QString& line : consoleLines(console))
        out << entryBody(line);
    return out;
}

} // namespace TestSupport
