#pragma once

#include <QString>

// Where the program finds its resources and keeps the user's files. Portable: a writable
// "user data/" in the program's folder holds everything, as in the build folder or an unpacked
// archive. Installed: settings and endpoints in $XDG_CONFIG_HOME/lumora, the database in
// $XDG_DATA_HOME/lumora, caches in $XDG_CACHE_HOME/lumora; the file formats are the same.
class UserPaths {
public:
    // What the decision depends on, so that a test can give its own.
    struct Environment {
        QString workingDir;
        QString programDir;
        // The installed resource folder relative to programDir (share/lumora beside bin/).
        QString shareFromProgram;
        QString home;
        QString xdgConfigHome;
        QString xdgDataHome;
        QString xdgCacheHome;

        // This process's folders and variables.
        static Environment ofProcess();
    };

    // Decides the layout; touches nothing on disk.
    static UserPaths locate(const Environment& env);

    // The process-wide answer: the one AppMain set, else located from this process as it stands.
    static const UserPaths& current();
    static void setCurrent(const UserPaths& paths);

    bool portable() const { return m_portable; }
    // The folder holding resource/: the program works from it, so resource paths stay relative.
    QString resourceHome() const { return m_resourceHome; }
    // In the portable layout these are relative to resourceHome(), as they always were.
    QString configDir() const { return m_configDir; }
    QString dataDir() const { return m_dataDir; }
    QString cacheDir() const { return m_cacheDir; }
    QString settingsFile() const;
    QString endpointsFile() const;
    // The settings shipped with the program, copied for a user who has none yet (installed layout).
    QString shippedSettings() const { return m_shippedSettings; }

    // Installed layout: creates the three folders and copies the shipped settings at a user's first
    // start. False when something could not be done; problem() then says what and its effect.
    bool prepare();
    // Empty, or one line for the user about where the files went and why (console and stderr).
    QString problem() const { return m_problem; }

private:
    void addProblem(const QString& line);

    bool m_portable = true;
    QString m_resourceHome;
    QString m_configDir;
    QString m_dataDir;
    QString m_cacheDir;
    QString m_shippedSettings;
    QString m_problem;
};
