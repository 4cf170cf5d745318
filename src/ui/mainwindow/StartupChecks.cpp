#include "mainwindow/StartupChecks.h"

#include "base/Configuration.h"
#include "base/Endpoints.h"
#include "base/R.h"
#include "base/UpdateCheck.h"
#include "base/UserPaths.h"
#include "follow/FollowController.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "mainwindow/Consoles.h"
#include "rules/CatalogueCache.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "rules/RuleRepository.h"

#include <QTimer>
#include <optional>

StartupChecks::StartupChecks(const NetContext& net, std::shared_ptr<HandBack> handBack, Consoles* consoles,
                             FollowController* follows, QObject* parent)
    : QObject(parent), updateSignal(new UpdateSignal(this)), m_net(net), m_handBack(std::move(handBack)),
      m_consoles(consoles), m_follows(follows), m_config(Configuration::getInstance()) {}

void StartupChecks::welcome() {
    m_consoles->log(R::string::WELCOME);
    m_consoles->log_secondary(QStringLiteral("请搜索！"));
    if (!UserPaths::current().problem().isEmpty())
        m_consoles->log_secondary(UserPaths::current().problem());
    if (!m_config->loadWarning().isEmpty())
        m_consoles->log_secondary(m_config->loadWarning());
    // Otherwise the search only fails later with the built-in hosts' answer, which hides the cause.
    if (!Endpoints::currentProblem().isEmpty())
        m_consoles->log_secondary(Endpoints::currentProblem());
}

void StartupChecks::schedule() {
    if (m_config->check_rule_updates)
        QTimer::singleShot(kRuleCheckDelayMs, this, &StartupChecks::startRuleCheck);
    // After the update check: the sites are asked only once the window has settled.
    if (m_config->check_follows)
        QTimer::singleShot(kFollowCheckDelayMs, m_follows, [this] { m_follows->check(); });
    if (!m_config->checkUpdate)
        return;
    m_updateTimer = new QTimer(this);
    m_updateTimer->setSingleShot(true);
    connect(m_updateTimer, &QTimer::timeout, this, &StartupChecks::startUpdateCheck);
    m_updateTimer->start(kUpdateCheckDelayMs);
}

bool StartupChecks::updateCheckScheduled() const {
    return m_updateTimer && m_updateTimer->isActive();
}

void StartupChecks::startUpdateCheck() {
    if (m_updateCheckStarted)
        return;
    m_updateCheckStarted = true;
    const QString url = m_net.endpoints.UPDATE_PAGE_URL;
    const HttpOptions options = m_net.http.page;
    // Any failure ends quietly: no console line, no notice. The answer comes back through the
    // hand-back, so a closing window never receives it.
    thread_getUpdates = Worker::run<bool>(
        QStringLiteral("checkUpdate"), m_handBack, m_handBack->token().child(),
        [url, options] { return _checkUpdate(url, options); },
        [this](bool otherVersion) {
            if (otherVersion)
                emit updateSignal->signal();
        });
}

bool StartupChecks::_checkUpdate(const QString& url, const HttpOptions& options) {
    return UpdateCheck::check(url, options);
}

QString StartupChecks::repositoryAddress() const {
    const QString own = m_config->rules_repository.trimmed();
    return own.isEmpty() ? m_net.endpoints.RULES_REPOSITORY : own;
}

void StartupChecks::startRuleCheck() {
    if (m_ruleCheckStarted)
        return;
    m_ruleCheckStarted = true;
    const QString folder = RuleRepository::folderAddress(repositoryAddress());
    if (folder.isEmpty())
        return;
    const HttpOptions options = m_net.http.page;
    const QString cacheFolder = CatalogueCache::defaultFolder();
    const QString rulesFolder = RuleBook::defaultFolder();
    const QString recordPath = RepositoryRecord::defaultPath();
    const CancelToken token = m_handBack->token().child();
    // Only says something when there is something to update; nothing is changed either way.
    m_ruleCheck = Worker::run<std::optional<int>>(
        QStringLiteral("ruleCheck"), m_handBack, token,
        [folder, options, token, cacheFolder, rulesFolder, recordPath] {
            return RuleRepository::dailyCheck(folder, options, token, CatalogueCache(cacheFolder, folder),
                                              rulesFolder, recordPath);
        },
        [this](const std::optional<int>& updatable) {
            if (updatable && *updatable > 0)
                m_consoles->log_secondary(Consoles::ruleNewsLine(*updatable));
        });
}
