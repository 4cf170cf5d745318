#pragma once

#include "base/NetContext.h"
#include "base/Signals.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>

class Configuration;
class Consoles;
class FollowController;
class HandBack;
class QTimer;

// What the main window says and asks once at start: the welcome lines, then, each after its delay and
// only when the settings want it, the update check, the check of followed series and the check of the
// rule repository.
class StartupChecks : public QObject {
    Q_OBJECT
public:
    // The check of followed series starts this long after the window, after the update check.
    static constexpr int kFollowCheckDelayMs = 3000;
    // The check of the rule repository starts this long after the window, after the other checks.
    static constexpr int kRuleCheckDelayMs = 5000;
    static constexpr int kUpdateCheckDelayMs = 2000;

    StartupChecks(const NetContext& net, std::shared_ptr<HandBack> handBack, Consoles* consoles,
                  FollowController* follows, QObject* parent = nullptr);

    // The welcome lines on both consoles, with what went wrong in the settings, folders or endpoints.
    void welcome();
    // Schedules the checks the settings have on; read once: turning one on later starts nothing.
    void schedule();
    // Starts the update check; only the first call of a run does anything.
    void startUpdateCheck();
    // Starts the check of installed rules against the repository; only the first call does anything.
    void startRuleCheck();
    // The rule repository's address: the setting "规则仓库地址", else the endpoints file's.
    QString repositoryAddress() const;

    bool updateCheckRunning() const { return thread_getUpdates && thread_getUpdates->isRunning(); }
    bool ruleCheckRunning() const { return m_ruleCheck && m_ruleCheck->isRunning(); }
    // True while the update check waits for its start.
    bool updateCheckScheduled() const;

    // Emitted on the GUI thread when the release page names another version.
    UpdateSignal* updateSignal;

private:
    // The update check's worker body: true when the release page names another version.
    static bool _checkUpdate(const QString& url, const HttpOptions& options);

    NetContext m_net;
    std::shared_ptr<HandBack> m_handBack;
    Consoles* m_consoles;
    FollowController* m_follows;
    Configuration* m_config;
    QPointer<QThread> thread_getUpdates;
    QPointer<QThread> m_ruleCheck;
    bool m_updateCheckStarted = false;
    bool m_ruleCheckStarted = false;
    // Pending from start until the update check begins; never made when the settings had it off.
    QTimer* m_updateTimer = nullptr;
};
