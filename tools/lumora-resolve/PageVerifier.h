#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class HeadlessPage;
class QSocketNotifier;
class QWebEngineProfile;

// Passes a site's verification page for a rule, as a visitor would: loads the page, and while the
// rule's challenge stands on it, sends its code image out as {"captcha": "data:image/png;base64,..."}
// and takes {"code": "..."} back on standard input (type 1), or clicks its button (type 2). Once the
// challenge is gone it writes {"verified": {"userAgent": ..., "cookies": [...]}}; else a line on
// standard error. The expressions are the rule's and only ever reach document.evaluate as text.
class PageVerifier : public QObject {
    Q_OBJECT
public:
    enum Code { Verified = 0, LoadFailed = 1, TimedOut = 2, NotPassed = 4, NoImage = 5 };
    struct Challenge {
        int type = 1;
        QString image;
        QString input;
        QString button;
        int detectType = 0;
        QString detectValue;
    };

    PageVerifier(const QUrl& url, const QString& userAgent, const Challenge& challenge, int timeoutMs,
                 QObject* parent = nullptr);
    ~PageVerifier() override;

    HeadlessPage* page() const { return m_page; }
    void start();

signals:
    void finished(int code);

private:
    enum class Stage { Loading, Looking, AwaitingCode, Submitted };
    // Runs the challenge check; then(true) while the challenge stands.
    void check(const std::function<void(bool)>& then);
    void look();
    void sendImage();
    void readCode();
    void submit(const QString& code);
    void afterSubmit();
    void verified();
    void fail(Code code, const QString& line);

    QUrl m_url;
    Challenge m_challenge;
    QByteArray m_config; // the challenge as a JavaScript object literal
    int m_timeoutMs;
    QWebEngineProfile* m_profile = nullptr;
    HeadlessPage* m_page = nullptr;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_inputBuffer;
    QMap<QByteArray, QNetworkCookie> m_cookies;
    QTimer m_deadline;
    QTimer m_poll;
    Stage m_stage = Stage::Loading;
    bool m_loading = false;
    int m_loadsFinished = 0;
    int m_loadsAtSubmit = 0;
    int m_polls = 0;
    bool m_done = false;
};
