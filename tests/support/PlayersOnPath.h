#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// For the life of the object PATH is one temporary folder holding the players named (an executable
// script each, or one that runs a given program): what a user has installed, without this machine's own.
class PlayersOnPath {
public:
    explicit PlayersOnPath(const QStringList& names = {}, const QString& program = {})
        : m_oldPath(qgetenv("PATH")) {
        for (const QString& name : names) {
            const QString path = folder(name);
            QFile script(path);
            if (script.open(QIODevice::WriteOnly)) {
                // The program runs with the usual PATH, so that its own interpreter is found.
                script.write(program.isEmpty() ? QByteArray("#!/bin/sh\nexit 0\n")
                                               : "#!/bin/sh\nPATH='" + m_oldPath + "' exec '" +
                                                     QFile::encodeName(program) + "' \"$@\"\n");
            }
            script.close();
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()));
    }
    ~PlayersOnPath() { qputenv("PATH", m_oldPath); }
    PlayersOnPath(const PlayersOnPath&) = delete;
    PlayersOnPath& operator=(const PlayersOnPath&) = delete;

    QString folder(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

private:
    QByteArray m_oldPath;
    QTemporaryDir m_dir;
};

} // namespace TestSupport
