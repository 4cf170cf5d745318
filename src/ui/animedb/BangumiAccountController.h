#pragma once

#include "base/EpisodeTable.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "sources/animedb/BangumiCollection.h"
#include "sources/animedb/BangumiEpisode.h"
#include "sources/animedb/BangumiUser.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class BangumiAccount;
class BangumiApi;
class BangumiMarks;
class HistoryStore;

// The user's Bangumi account in the window: the token from the secret store, who it belongs to, the
// 在看 collection for the welcome page, and the marks (BangumiMarks) that follow what the user
// watches. Nothing is asked with the database switch off or without a token; a token the database
// refuses is said once and not used again until it changes.
class BangumiAccountController : public QObject {
    Q_OBJECT
public:
    static inline const QString kSecretKind = QStringLiteral("bangumi-token");

    BangumiAccountController(std::shared_ptr<BangumiApi> api, std::shared_ptr<HistoryStore> store,
                             LogSink console, QObject* parent = nullptr);
    ~BangumiAccountController() override;

    // Reads the kept token and signs in: /v0/me, then 在看.
    void start();
    // The database switch or "同步观看进度" changed.
    void applySetting();
    static bool enabled();

    // The settings' 验证: asks /v0/me with token; kept and used from now on when the database
    // knows it. done gets the line to show.
    void verify(const QString& token, std::function<void(bool ok, const QString& line)> done);
    // 退出: the token is forgotten and nothing more is asked.
    void signOut(std::function<void(bool forgotten)> done = {});

    std::shared_ptr<BangumiAccount> account() const { return m_account; }
    BangumiMarks* marks() const { return m_marks; }
    std::optional<BangumiUser> user() const { return m_user; }
    bool hasToken() const { return !m_token.isEmpty(); }
    // Something of the account runs on a worker.
    bool isRunning() const;

    // The series page: the user's collection of subjectId (none: not collected) and the episodes
    // they marked, on the GUI thread; nothing when signed out or on failure.
    void readSubject(int subjectId, const std::shared_ptr<HandBack>& back,
                     std::function<void(std::optional<BangumiCollection>, QVector<BangumiEpisode>)> done);
    // The subject's episodes, for the episode menu.
    void readEpisodes(int subjectId, const std::shared_ptr<HandBack>& back,
                      std::function<void(QVector<BangumiEpisode>)> done);

signals:
    void signedIn(const QString& nickname);
    void signedOut();
    // The 在看 collection, read at start (and after a change of state).
    void watchingReady(const QVector<BangumiCollection>& watching);

private:
    void use(const QString& token);
    void signIn();
    void failed(const QString& cause);

    std::shared_ptr<BangumiApi> m_api;
    std::shared_ptr<HistoryStore> m_store;
    LogSink m_console;
    std::shared_ptr<HandBack> m_back;
    BangumiMarks* m_marks = nullptr;
    std::shared_ptr<BangumiAccount> m_account;
    QString m_token;
    std::optional<BangumiUser> m_user;
    CancelToken m_signInToken;
    QPointer<QThread> m_job; // the newest sign-in, verification or read
    bool m_started = false;
    bool m_toldUnauthorized = false;
    bool m_toldFailure = false;
};
