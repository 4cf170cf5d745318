#include "SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
// Shows on stderr with QT_LOGGING_RULES="lumora.instance.info=true".
Q_LOGGING_CATEGORY(lcInstance, "lumora.instance", QtWarningMsg)

const QByteArray kRaise = QByteArrayLiteral("raise\n");
// A local peer answers at once; only a run that hangs makes us wait this long.
constexpr int kConnectMs = 1000;
// A client that connects and says nothing useful is dropped after this.
constexpr int kIdleClientMs = 3000;
} // namespace

QString SingleInstance::socketName(const QString& configDir) {
    const QByteArray key =
        QCryptographicHash::hash(QFileInfo(configDir).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    const QString base = QStringLiteral("lumora-") + QString::fromLatin1(key);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(base);
#ifndef Q_OS_WIN
    return base + QLatin1Char('-') + QString::number(getuid());
#else
    return base;
#endif
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {
    connect(this, &SingleInstance::raiseRequested, this, &SingleInstance::raise);
}

bool SingleInstance::askRunningToRaise() {
    if (tellRunning())
        return true;
    if (listen())
        return false;
    // Nobody answered, yet the name is taken: a crashed run's socket, or our own from before a
    // restart (the listening descriptor closes on exec, its file stays).
    QLocalServer::removeServer(m_name);
    if (listen())
        return false;
    // Two starts at the same moment: the other one won.
    if (tellRunning())
        return true;
    m_problem = QStringLiteral("无法建立单实例检查（%1），本次运行不检查是否已有程序在运行。")
                    .arg(m_server ? m_server->errorString() : QString());
    return false;
}

bool SingleInstance::tellRunning() {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    socket.write(kRaise);
    const bool sent = socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen() {
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Only this user may ask us to do anything.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    }
    return m_server->listen(m_name);
}

void SingleInstance::serve() {
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // The request is a few bytes; anything longer is not ours and is not read further.
            if (client->bytesAvailable() < kRaise.size())
                return;
            if (client->read(kRaise.size()) == kRaise)
                emit raiseRequested();
            client->abort();
            client->deleteLater();
        });
        QTimer::singleShot(kIdleClientMs, client, [client] {
            client->abort();
            client->deleteLater();
        });
    }
}

void SingleInstance::raise() {
    // During the first-run dialog the main window is not shown yet: the dialog is what the user needs.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = m_window;
    qCInfo(lcInstance) << "asked to come to the front:" << (target ? target->objectName() : QString());
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
}
