#include "SingleInstance.h"

#include "PrivateFolder.h"
#include "SameUserPeer.h"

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

SingleInstance::SingleInstance(const QString& configDir, QObject* parent) : QObject(parent) {
    const QByteArray key =
        QCryptographicHash::hash(QFileInfo(configDir).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    const QString base = QStringLiteral("lumora-") + QString::fromLatin1(key);
#ifndef Q_OS_WIN
    m_name = QDir(folder(base)).filePath(base);
#else
    // A pipe's name: Windows keeps it to this session.
    m_name = base;
#endif
    connect(this, &SingleInstance::raiseRequested, this, &SingleInstance::raise);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::folder(const QString& socket) {
    const QString runtime = PrivateFolder::runtimeFolder();
    if (!runtime.isEmpty() && PrivateFolder::fitsSocketAddress(QDir(runtime).filePath(socket)))
        return runtime;
#ifndef Q_OS_WIN
    const QString own = QStringLiteral("lumora-%1").arg(getuid());
#else
    const QString own = QStringLiteral("lumora");
#endif
    // A fixed name in the shared temporary folder could be taken by another user first: the folder
    // is taken only when it is the user's own and private.
    const QString kept = PrivateFolder::keptFolder(QDir::tempPath(), own);
    if (!kept.isEmpty())
        return kept;
    m_freshFolder = std::make_unique<PrivateFolder>(QDir::tempPath(), own + QLatin1Char('-'));
    m_problem = (QStringLiteral("临时文件夹中的“%1”不是本用户的私有文件夹，单实例检查改用一个新文件夹，") +
                 QStringLiteral("本次运行不会发现已在运行的程序。"))
                    .arg(own);
    return m_freshFolder->path();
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
    // Another user's socket is no run of ours: it is told nothing, and its name is taken over.
    if (!SameUserPeer::check(socket.socketDescriptor())) {
        socket.abort();
        m_problem = QStringLiteral("单实例检查的套接字“%1”属于其他用户，已不予理会。").arg(m_name);
        return false;
    }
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
