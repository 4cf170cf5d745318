#pragma once

#include "jobs/Failure.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// Text as a decoded page is: valid UTF-16, whatever the bytes were.
inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
}

// A reader's documented failure ends a run quietly; anything else escapes and is a finding.
template <typename F> void allowFailure(F&& f) {
    try {
        f();
    } catch (const Failure&) {
    }
}

// A differential check that did not hold: report it as a crash with both sides.
inline void mismatch(const char* what, const QString& expected, const QString& got) {
    std::fprintf(stderr, "%s\nexpected: %s\ngot:      %s\n", what, qPrintable(expected), qPrintable(got));
    std::abort();
}

// For readers that take a path: the input is written to one file in a private folder, which is
// emptied after every run so that nothing a reader leaves there accumulates.
class InputFile {
public:
    InputFile() : m_path(m_dir.path() + QStringLiteral("/input")) {}
    const QString& write(const QByteArray& content) {
        QFile f(m_path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            std::abort();
        return m_path;
    }
    void clear() {
        QDir dir(m_dir.path());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace fuzz
