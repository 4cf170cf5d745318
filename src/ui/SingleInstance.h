#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class PrivateFolder;
class QLocalServer;
class QWidget;

// One running program per user and settings folder. The first start listens on a local socket;
// a later start asks it to raise its window and ends. Nothing here touches the network.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // One socket per settings folder: in the user's runtime folder when there is one, else in a
    // folder of the user's own in the temporary folder ("lumora-UID", 0700). When another user holds
    // that name, in a fresh private folder, where no later start finds it.
    explicit SingleInstance(const QString& configDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString socketName() const { return m_name; }

    // True when another run of this user's already answers on the name and has been asked to come to
    // the front. Otherwise this run takes the name (a socket left by a crashed run, or one held by
    // another user, is removed first).
    bool askRunningToRaise();
    // Empty, or why this run could not take the name (it then runs without the check).
    QString problem() const { return m_problem; }

    // What a raise request brings to the front when no modal dialog is open.
    void setWindow(QWidget* window) { m_window = window; }

signals:
    void raiseRequested();

private:
    // Where the socket named socket goes; may make a folder.
    QString folder(const QString& socket);
    bool tellRunning();
    bool listen();
    void serve();
    void raise();

    std::unique_ptr<PrivateFolder> m_freshFolder;
    QString m_name;
    QString m_problem;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_window;
};
