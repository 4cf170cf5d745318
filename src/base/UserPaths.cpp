#include "base/UserPaths.h"

#include "base/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

#ifndef LUMORA_SHARE_FROM_BIN
#define LUMORA_SHARE_FROM_BIN "../share/lumora"
#endif

namespace {

const QString kUserData = QStringLiteral("user data");
const QString kApp = QStringLiteral("lumora");

std::unique_ptr<UserPaths>& instance() {
    static std::unique_ptr<UserPaths> paths;
    return paths;
}

bool holdsResources(const QString& dir) {
    return !dir.isEmpty() && QFileInfo(QDir(dir).filePath(QStringLiteral("resource"))).isDir();
}

// The XDG base directory: the variable when it holds an absolute path (the XDG rules have a relative
// one ignored), else the default under the home folder.
QString baseDir(const QString& variable, const QString& home, const QString& fallback) {
    if (!variable.isEmpty() && QDir::isAbsolutePath(variable))
        return QDir::cleanPath(variable);
    return QDir::cleanPath(home + QLatin1Char('/') + fallback);
}

QString accountHome() {
#ifndef Q_OS_WIN
    // Without HOME (a service, "env -i") the account still has a home folder.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
#endif
    return QString();
}

} // namespace

UserPaths::Environment UserPaths::Environment::ofProcess() {
    Environment env;
    env.workingDir = QDir::currentPath();
    if (QCoreApplication::instance())
        env.programDir = QCoreApplication::applicationDirPath();
    env.shareFromProgram = QStringLiteral(LUMORA_SHARE_FROM_BIN);
    env.home = qEnvironmentVariable("HOME");
    env.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    env.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    env.xdgCacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    return env;
}

UserPaths UserPaths::locate(const Environment& env) {
    UserPaths p;
    // Started by its full path from elsewhere, the program works from its own folder, or from the
    // installed resource folder.
    const QString installed = env.programDir.isEmpty()
                                  ? QString()
                                  : QDir::cleanPath(QDir(env.programDir).filePath(env.shareFromProgram));
    if (holdsResources(env.workingDir))
        p.m_resourceHome = env.workingDir;
    else if (holdsResources(env.programDir))
        p.m_resourceHome = env.programDir;
    else if (holdsResources(installed))
        p.m_resourceHome = installed;
    else
        p.m_resourceHome = env.workingDir;

    const QDir home(p.m_resourceHome);
    const QFileInfo userData(home.filePath(kUserData));
    if (userData.isDir() && userData.isWritable()) {
        p.m_configDir = p.m_dataDir = kUserData;
        p.m_cacheDir = kUserData + QStringLiteral("/cache");
        return p;
    }

    p.m_portable = false;
    if (userData.exists() && !userData.isDir())
        p.addProblem(QStringLiteral("“%1”不是文件夹，用户文件改存于个人文件夹。").arg(userData.filePath()));
    QString userHome = env.home;
    if (userHome.isEmpty() || !QDir::isAbsolutePath(userHome))
        userHome = accountHome();
    if (userHome.isEmpty()) {
        // Nowhere of the user's own: a folder that exists for everyone, where saving then fails loudly.
        userHome = QDir::tempPath();
        p.addProblem(QStringLiteral("找不到个人文件夹（HOME 未设置），用户文件改存于“%1”。").arg(userHome));
    }
    p.m_configDir = baseDir(env.xdgConfigHome, userHome, QStringLiteral(".config")) + QLatin1Char('/') + kApp;
    p.m_dataDir =
        baseDir(env.xdgDataHome, userHome, QStringLiteral(".local/share")) + QLatin1Char('/') + kApp;
    p.m_cacheDir = baseDir(env.xdgCacheHome, userHome, QStringLiteral(".cache")) + QLatin1Char('/') + kApp;

    // Installed, the settings ship as share/lumora/config.json; a read-only portable copy still has
    // its own in "user data/", which then seeds the user's.
    for (const QString& candidate : {home.filePath(QStringLiteral("config.json")),
                                     home.filePath(kUserData + QStringLiteral("/config.json"))}) {
        if (QFileInfo(candidate).isFile()) {
            p.m_shippedSettings = candidate;
            break;
        }
    }
    return p;
}

const UserPaths& UserPaths::current() {
    std::unique_ptr<UserPaths>& paths = instance();
    if (!paths)
        paths = std::make_unique<UserPaths>(locate(Environment::ofProcess()));
    return *paths;
}

void UserPaths::setCurrent(const UserPaths& paths) {
    instance() = std::make_unique<UserPaths>(paths);
}

QString UserPaths::settingsFile() const {
    return m_configDir + QStringLiteral("/config.json");
}

QString UserPaths::endpointsFile() const {
    return m_configDir + QStringLiteral("/endpoints.json");
}

bool UserPaths::prepare() {
    if (m_portable)
        return true;
    bool ok = true;
    for (const QString& dir : {m_configDir, m_dataDir, m_cacheDir}) {
        if (!QDir().mkpath(dir)) {
            addProblem(QStringLiteral("无法创建文件夹“%1”，用户文件将无法保存。").arg(dir));
            ok = false;
        }
    }
    const QString settings = settingsFile();
    if (QFileInfo::exists(settings) || m_shippedSettings.isEmpty())
        return ok;
    QFile source(m_shippedSettings);
    QString reason;
    if (!source.open(QIODevice::ReadOnly)) {
        reason = source.errorString();
    } else if (SafeFile::write(settings, source.readAll(), &reason)) {
        // The shipped file is read-only; the user's copy is theirs to change.
        QFile::setPermissions(settings,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return ok;
    }
    addProblem(QStringLiteral("无法把初始设置复制到“%1”（%2），本次使用默认设置。").arg(settings, reason));
    return false;
}

void UserPaths::addProblem(const QString& line) {
    m_problem = m_problem.isEmpty() ? line : m_problem + QLatin1Char(' ') + line;
}
