#pragma once

#include "TestServer.h"
#include "base/Configuration.h"
#include "base/UserPaths.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace TestSupport {

// Makes folder the portable program's folder: its "user data" holds what the program writes.
inline bool makePortable(const WorkingFolder& folder) {
    UserPaths::Environment env = UserPaths::Environment::ofProcess();
    env.workingDir = env.programDir = folder.path();
    UserPaths::setCurrent(UserPaths::locate(env));
    return UserPaths::current().portable();
}

// The stand-in player (tests/support/fake_player.py) copied into folder as name ("mpv", "vlc"), set
// as the main player; its path, empty when it could not be copied.
inline QString installStandInPlayer(const WorkingFolder& folder, const QString& name) {
    const QString path = QDir(folder.path()).filePath(name);
    if (!QFile::copy(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                         .filePath(QStringLiteral("tests/support/fake_player.py")),
                     path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Configuration::getInstance()->player_pot_path = path;
    Configuration::getInstance()->player_vlc_path = std::nullopt;
    return path;
}

} // namespace TestSupport
