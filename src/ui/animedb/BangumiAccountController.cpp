#include "animedb/BangumiAccountController.h"

#include "base/Configuration.h"
#include "base/SecretStore.h"
#include "base/TextUtil.h"
#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "library/BangumiMarks.h"
#include "library/HistoryStore.h"
#include "sources/animedb/BangumiAccount.h"
#include "sources/animedb/BangumiApi.h"
#include "sources/animedb/BangumiCache.h"

#include <utility>

BangumiAccountController::BangumiAccountController(std::shared_ptr<BangumiApi> api,
                                                   std::shared_ptr<HistoryStore> store, LogSink console,
                                                   QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_store(std::move(store)), m_console(std::move(console)),
      m_back(HandBack::to(this)) {
    m_marks = new BangumiMarks(m_store, m_api, m_console, this);
    m_marks->setSyncing(Configuration::getInstance()->sync_bangumi_progress);
    // Once for a save that changed both.
    connect(Configuration::getInstance()->notifier(), &SettingsNotifier::announced, this,
            [this](const QStringList& keys) {
                if (keys.contains(QLatin1String("use_anime_db")) ||
                    keys.contains(QLatin1String("sync_bangumi_progress")))
                    applySetting();
            });
    connect(m_marks, &BangumiMarks::unauthorized, this, [this] { failed(BangumiAccount::kUnauthorized); });
    // A change of state made here shows on the welcome page.
    connect(m_marks, &BangumiMarks::taken, this, [this](const PendingMark& mark) {
        if (mark.kind == PendingMark::kCollection || mark.episodeId == 0)
            signIn();
    });
}

BangumiAccountController::~BangumiAccountController() {
    m_back->close();
}

bool BangumiAccountController::isRunning() const {
    return (m_job && m_job->isRunning()) || m_marks->isSending();
}

bool BangumiAccountController::enabled() {
    return Configuration::getInstance()->use_anime_db;
}

void BangumiAccountController::start() {
    if (m_started)
        return;
    m_started = true;
    SecretStore::read(kSecretKind, this, [this](const QString& token) {
        // A token the user typed meanwhile is the newer one.
        if (m_token.isEmpty() && !token.isEmpty())
            use(token);
    });
}

void BangumiAccountController::applySetting() {
    m_marks->setSyncing(Configuration::getInstance()->sync_bangumi_progress);
    if (!enabled()) {
        m_signInToken.cancel();
        m_marks->setAccount(nullptr);
        return;
    }
    if (!m_started) {
        start();
        return;
    }
    if (!m_account)
        return;
    m_marks->setAccount(m_account);
    if (!m_user)
        signIn();
}

void BangumiAccountController::use(const QString& token) {
    m_token = token;
    m_user.reset();
    m_toldUnauthorized = false;
    m_toldFailure = false;
    m_account = std::make_shared<BangumiAccount>(m_api, token, BangumiCache(BangumiCache::defaultFolder()));
    if (!enabled())
        return;
    // Marks wait in the store whatever sign-in finds; they go once the database answers.
    m_marks->setAccount(m_account);
    signIn();
}

void BangumiAccountController::signIn() {
    if (!m_account || !enabled())
        return;
    m_signInToken.cancel();
    m_signInToken = m_back->token().child();
    const CancelToken token = m_signInToken;
    const std::shared_ptr<BangumiAccount> account = m_account;
    struct Answer {
        BangumiUser user;
        QVector<BangumiCollection> watching;
    };
    m_job = Worker::run<Answer>(
        QStringLiteral("Bangumi 账号"), m_back, token,
        [account, token] {
            Answer a;
            a.user = account->user() ? *account->user() : account->me(token);
            a.watching = account->watching(token);
            return a;
        },
        [this, account](const Answer& a) {
            if (account != m_account || !enabled())
                return;
            const bool first = !m_user;
            m_user = a.user;
            if (first)
                emit signedIn(a.user.nickname);
            emit watchingReady(a.watching);
        },
        [this, account](const QString& cause) {
            if (account == m_account)
                failed(cause);
        });
}

void BangumiAccountController::failed(const QString& cause) {
    if (m_account && m_account->unauthorized()) {
        if (m_toldUnauthorized)
            return;
        m_toldUnauthorized = true;
        m_console(BangumiAccount::kUnauthorized);
        return;
    }
    if (m_toldFailure || !enabled())
        return;
    m_toldFailure = true;
    m_console(QStringLiteral("Bangumi 账号暂时无法使用：") + TextUtil::elide(cause, TextUtil::kLabelChars));
}

void BangumiAccountController::verify(const QString& typed, std::function<void(bool, const QString&)> done) {
    const QString token = typed.trimmed();
    if (token.isEmpty()) {
        done(false, QStringLiteral("请先填写令牌"));
        return;
    }
    if (!m_api->carriesToken()) {
        done(false, QStringLiteral("番剧数据库的地址不是 https，令牌不会发送"));
        return;
    }
    const auto trial =
        std::make_shared<BangumiAccount>(m_api, token, BangumiCache(BangumiCache::defaultFolder()));
    const CancelToken cancel = m_back->token().child();
    m_job = Worker::run<BangumiUser>(
        QStringLiteral("Bangumi 账号"), m_back, cancel, [trial, cancel] { return trial->me(cancel); },
        [this, token, done](const BangumiUser& user) {
            SecretStore::write(kSecretKind, token, this, [this, token, user, done](bool ok, bool) {
                use(token);
                done(
                    true,
                    ok ? QStringLiteral("已登录：%1").arg(user.nickname)
                       : QStringLiteral("已登录：%1（令牌未能保存，下次启动需重新填写）").arg(user.nickname));
            });
        },
        [done](const QString& cause) { done(false, TextUtil::elide(cause, TextUtil::kLabelChars)); });
}

void BangumiAccountController::signOut(std::function<void(bool)> done) {
    m_signInToken.cancel();
    m_token.clear();
    m_account.reset();
    m_user.reset();
    m_marks->setAccount(nullptr);
    emit signedOut();
    SecretStore::forget(kSecretKind, this, [done](bool ok) {
        if (done)
            done(ok);
    });
}

void BangumiAccountController::readSubject(
    int subjectId, const std::shared_ptr<HandBack>& back,
    std::function<void(std::optional<BangumiCollection>, QVector<BangumiEpisode>)> done) {
    const std::shared_ptr<BangumiAccount> account = m_account;
    if (!account || !enabled() || account->unauthorized() || subjectId <= 0)
        return;
    const CancelToken token = back->token().child();
    struct Answer {
        std::optional<BangumiCollection> collection;
        QVector<BangumiEpisode> marks;
    };
    m_job = Worker::run<Answer>(
        QStringLiteral("Bangumi 账号"), back, token,
        [account, subjectId, token] {
            Answer a;
            a.collection = account->collectionOf(subjectId, token);
            if (a.collection)
                a.marks = account->episodeMarks(subjectId, token);
            return a;
        },
        [done](const Answer& a) { done(a.collection, a.marks); },
        [this](const QString& cause) { failed(cause); });
}

void BangumiAccountController::readEpisodes(int subjectId, const std::shared_ptr<HandBack>& back,
                                            std::function<void(QVector<BangumiEpisode>)> done) {
    const std::shared_ptr<BangumiAccount> account = m_account;
    if (!account || !enabled() || account->unauthorized() || subjectId <= 0)
        return;
    const CancelToken token = back->token().child();
    m_job = Worker::run<QVector<BangumiEpisode>>(
        QStringLiteral("Bangumi 账号"), back, token,
        [account, subjectId, token] { return account->episodes(subjectId, token); },
        [done](const QVector<BangumiEpisode>& episodes) { done(episodes); },
        [this](const QString& cause) { failed(cause); });
}
