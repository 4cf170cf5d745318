#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QWidget;

// One running program per user and settings folder. The first start listens on a local socket;
// a later start asks it to raise its window and ends. Nothing here touches the network.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's name for these settings: in $XDG_RUNTIME_DIR when there is one, else a name with
    // the user's id in the system's temporary folder.
    static QString socketName(const QString& configDir);

    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    // True when another run already answers on the name and has been asked to come to the front.
    // Otherwise this run takes the name (a socket left by a crashed run is removed first).
    bool askRunningToRaise();
    // Empty, or why this run could not take the name (it then runs without the check).
    QString problem() const { return m_problem; }

    // What a raise request brings to the front when no modal dialog is open.
    void setWindow(QWidget* window) { m_window = window; }

signals:
    void raiseRequested();

private:
    bool tellRunning();
    bool listen();
    void serve();
    void raise();

    QString m_name;
    QString m_problem;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_window;
};
