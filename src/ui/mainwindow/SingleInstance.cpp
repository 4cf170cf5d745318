#include "mainwindow/SingleInstance.h"

#include "base/PrivateFolder.h"
#include "base/SameUserPeer.h"
#include "base/InstanceLock.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Shows on stderr with QT_LOGGING_RULES="lumora.instance.info=true".
Q_LOGGING_CATEGORY(lcInstance, "lumora.instance", QtWarningMsg)

const QByteArray kRaise = QByteArrayLiteral("raise\n");
// The holder's answer: it was heard by a run whose events are served, not by one that is going away.
const QByteArray kRaised = QByteArrayLiteral("ok\n");
// A local peer answers at once; only a run that hangs makes us wait this long.
constexpr int kConnectMs = 1000;
// The lock's holder may still be building its window (a busy machine, a first-run dialog on its way).
constexpr int kHandOverMs = 20000;
// Between two tries while the holder does not listen yet.
constexpr int kRetryMs = 50;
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
#ifndef Q_OS_WIN
    m_lock = std::make_unique<InstanceLock>(m_name + QStringLiteral(".lock"));
#else
    m_lock = std::make_unique<InstanceLock>(QStringLiteral("Local\\") + base);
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

SingleInstance::Start SingleInstance::start() {
    const QDeadlineTimer deadline(kHandOverMs);
    while (!m_lock->tryTake()) {
        if (!m_lock->problem().isEmpty()) {
            // Without the lock no name may be removed: one that answers is still told.
            if (tellRunning(kConnectMs))
                return Start::Raised;
            if (!listen())
                m_problem = QStringLiteral("无法建立单实例检查（%1），本次运行不检查是否已有程序在运行。")
                                .arg(m_lock->problem());
            return Start::Run;
        }
        // Another start holds it. It answers once its events are served; when it ends instead, the
        // lock comes free and is taken on the next turn.
        if (tellRunning(int(std::max<qint64>(kConnectMs, deadline.remainingTime()))))
            return Start::Raised;
        if (deadline.hasExpired()) {
            m_problem = QStringLiteral("已有程序在运行，但它没有回应。请关闭它后再试。");
            return Start::Unanswered;
        }
        QThread::msleep(kRetryMs);
    }
    takeName();
    return Start::Run;
}

void SingleInstance::takeName() {
#ifndef Q_OS_WIN
    struct stat st {};
    if (::lstat(QFile::encodeName(m_name).constData(), &st) == 0 && st.st_uid != geteuid())
        m_problem = QStringLiteral("单实例检查的套接字“%1”属于其他用户，已不予理会。").arg(m_name);
#endif
    // Under the lock nothing of ours listens here: a socket left is a crashed run's, or our own from
    // before a restart (the listening descriptor closes on exec, its file stays).
    QLocalServer::removeServer(m_name);
    if (!listen())
        m_problem = QStringLiteral("无法建立单实例检查（%1），本次运行不检查是否已有程序在运行。")
                        .arg(m_server->errorString());
}

bool SingleInstance::tellRunning(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(int(std::min<qint64>(kConnectMs, deadline.remainingTime()))))
        return false;
    // Another user's socket is no run of ours: it is told nothing.
    if (!SameUserPeer::check(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(kConnectMs))
        return false;
    QByteArray answer;
    while (answer.size() < kRaised.size() && socket.waitForReadyRead(int(deadline.remainingTime())))
        answer += socket.read(kRaised.size() - answer.size());
    socket.abort();
    return answer == kRaised;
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
            if (client->read(kRaise.size()) == kRaise) {
                disconnect(client, &QLocalSocket::readyRead, this, nullptr);
                emit raiseRequested();
                client->write(kRaised);
                client->disconnectFromServer();
                return;
            }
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
