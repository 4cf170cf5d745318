#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A folder only this user may enter (0700), for control sockets: another user can neither take a
// socket's name in it first nor connect to the socket there.
class PrivateFolder {
public:
    // A fresh folder in parent, named prefix and random letters. It goes, with whatever it holds, when
    // this object does.
    PrivateFolder(const QString& parent, const QString& prefix);
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // A fresh folder for one socket named socketName: in the user's runtime folder, else the temporary
    // folder, the first where the socket's path fits a socket address. Null when none does.
    static std::unique_ptr<PrivateFolder> forSocket(const QString& prefix, const QString& socketName);
    // Where forSocket makes its folders, in the order it tries them.
    static QStringList socketParents();
    // Removes from parents the folders forSocket made that a killed run left behind: this user's,
    // named prefix and six letters, holding nothing but socketName, whose socket no one listens on
    // any more (a player an earlier run left playing still has its own), or empty for a while.
    // Returns how many went.
    static int removeStale(const QString& prefix, const QString& socketName,
                           const QStringList& parents = socketParents());
    // $XDG_RUNTIME_DIR when it is a folder of this user's that no one else may write to, else empty.
    static QString runtimeFolder();
    // parent/name, kept from run to run: made 0700 when missing. Empty when what is there is not a
    // folder of this user's that only they may enter (another user made it first, or it is a link).
    static QString keptFolder(const QString& parent, const QString& name);
    // sockaddr_un holds 108 bytes with the closing zero.
    static bool fitsSocketAddress(const QString& path);

private:
    QTemporaryDir m_dir;
};
