#pragma once

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// A display of its own for a test that needs the real X11 platform (its fonts, a window manager): an
// Xvfb server, optionally with openbox managing it. Made before the QApplication, which then runs on
// it. Header-only: the support library links no widgets.
namespace TestSupport {

class VirtualDisplay {
public:
    // Starts Xvfb (and openbox when withWindowManager) and points DISPLAY and QT_QPA_PLATFORM at it.
    // On failure the environment is left alone and why() says what was missing.
    explicit VirtualDisplay(bool withWindowManager) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_why = QStringLiteral("Xvfb is not installed");
            return;
        }
        QString openbox;
        if (withWindowManager) {
            openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
            if (openbox.isEmpty()) {
                m_why = QStringLiteral("openbox is not installed");
                return;
            }
        }
        // Xvfb picks a free display and writes its number to standard output.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        const QDeadlineTimer deadline(30000);
        while (!number.endsWith('\n') && m_server.state() != QProcess::NotRunning && !deadline.hasExpired())
            if (m_server.waitForReadyRead(100))
                number += m_server.readAllStandardOutput();
        if (!number.endsWith('\n')) {
            m_why = QStringLiteral("Xvfb did not start: ") +
                    QString::fromLocal8Bit(m_server.readAllStandardError());
            return;
        }
        const QByteArray display = ':' + number.trimmed();
        if (withWindowManager) {
            // openbox runs its start-up command once it manages the screen.
            const QString ready = m_folder.filePath(QStringLiteral("ready"));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
            m_manager.setProcessEnvironment(env);
            m_manager.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                      QStringLiteral("touch '%1'").arg(ready)});
            while (!QFileInfo::exists(ready) && m_manager.state() != QProcess::NotRunning &&
                   !deadline.hasExpired())
                m_manager.waitForFinished(50); // returns at once once it has ended
            if (!QFileInfo::exists(ready)) {
                m_why = QStringLiteral("openbox did not start: ") +
                        QString::fromLocal8Bit(m_manager.readAllStandardError());
                return;
            }
        }
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        m_ready = true;
    }
    ~VirtualDisplay() {
        for (QProcess* p : {&m_manager, &m_server})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished();
            }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ready() const { return m_ready; }
    QString why() const { return m_why; }

private:
    QTemporaryDir m_folder;
    QProcess m_server;
    QProcess m_manager;
    bool m_ready = false;
    QString m_why;
};

} // namespace TestSupport
