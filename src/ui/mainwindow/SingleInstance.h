#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class InstanceLock;
class PrivateFolder;
class QLocalServer;
class QWidget;

// One running program per user and settings folder. The start that takes the lock listens on a local
// socket; a later start asks it to raise its window and ends. Nothing here touches the network.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // One socket per settings folder: in the user's runtime folder when there is one, else in a
    // folder of the user's own in the temporary folder ("lumora-UID", 0700). When another user holds
    // that name, in a fresh private folder, where no later start finds it.
    explicit SingleInstance(const QString& configDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString socketName() const { return m_name; }

    enum class Start {
        Run,       // this run is the one (or the check could not be made: see problem())
        Raised,    // the running one was asked to come to the front and said so
        Unanswered // another run holds the lock but never answered: see problem()
    };
    // Takes the lock, or hands over to the run that holds it, waiting a bounded time for that run to
    // answer while it is still starting. Only the lock's holder takes the name (removing a socket left
    // by a crashed run, or one placed by another user).
    Start start();
    // Empty, or what went wrong (with Start::Run, this run goes on without the check).
    QString problem() const { return m_problem; }

    // What a raise request brings to the front when no modal dialog is open.
    void setWindow(QWidget* window) { m_window = window; }

signals:
    void raiseRequested();

private:
    // Where the socket named socket goes; may make a folder.
    QString folder(const QString& socket);
    // Asks the run on the name to come to the front; true once it said it will.
    bool tellRunning(int waitMs);
    bool listen();
    // The lock's holder takes the name; whatever socket was there is a leftover.
    void takeName();
    void serve();
    void raise();

    std::unique_ptr<PrivateFolder> m_freshFolder;
    std::unique_ptr<InstanceLock> m_lock;
    QString m_name;
    QString m_problem;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_window;
};
