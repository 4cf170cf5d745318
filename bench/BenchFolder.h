#pragma once

#include "base/Configuration.h"
#include "base/UserPaths.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh portable working folder for a benchmark: the program's files are read and written there,
// the settings are past the first start and ask nothing of the network on their own, and the
// working folder is given back when it goes.
class BenchFolder {
public:
    BenchFolder() : m_previous(QDir::currentPath()) {
        QDir::setCurrent(m_dir.path());
        QDir().mkpath(QStringLiteral("user data"));
        UserPaths::Environment env = UserPaths::Environment::ofProcess();
        env.workingDir = env.programDir = m_dir.path();
        UserPaths::setCurrent(UserPaths::locate(env));
        Configuration* config = Configuration::getInstance();
        config->first_open = false;
        config->checkUpdate = false;
        config->check_follows = false;
        config->check_rule_updates = false;
        config->use_anime_db = false;
        config->play_anim = false;
    }
    ~BenchFolder() { QDir::setCurrent(m_previous); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
