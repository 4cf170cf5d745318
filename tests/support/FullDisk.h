#pragma once

#include <QString>

namespace TestSupport {

// A small filesystem that a test fills, to meet a full disk the way the program does (ENOSPC): a
// file size limit gives EFBIG instead, and a preloaded write wrapper breaks the sanitizer build. It
// is a tmpfs in a mount namespace of the test's own, so nothing outside sees it and it goes with the
// test. It needs CAP_SYS_ADMIN (CI runs as root); without it available() is false, whyNot() says why.
//
// Make it a global of the test file: the namespace has to be entered before main, while the process
// has one thread, so that every thread started later shares it.
//   static TestSupport::FullDisk fullDisk;
//   ...
//   if (!fullDisk.available()) QSKIP(qPrintable(fullDisk.whyNot()));
//   QVERIFY(fullDisk.mount(dir)); QVERIFY(fullDisk.fill()); ... fullDisk.release(); ... fullDisk.unmount();
class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool available() const { return m_why.isEmpty(); }
    QString whyNot() const { return m_why; }

    // Mounts a tmpfs of bytes over dir (made when missing); what dir held is hidden until unmount().
    bool mount(const QString& dir, qint64 bytes = 1024 * 1024);
    // Writes a filler file until the filesystem refuses with ENOSPC; true when it did.
    bool fill();
    // Frees what fill() took.
    void release();
    // Free bytes on the mounted filesystem, or -1.
    qint64 freeBytes() const;
    void unmount();
    QString dir() const { return m_dir; }

private:
    QString m_why;
    QString m_dir;
};

} // namespace TestSupport
