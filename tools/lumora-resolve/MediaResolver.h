#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class HeadlessPage;
class MediaRequestInterceptor;
class QWebEngineProfile;

// Loads one page without a view and reports the first media address it asks for, or one that a
// <video> or <source> of the page names. The outcome is written once: the address on standard
// output, or a line on standard error.
class MediaResolver : public QObject {
    Q_OBJECT
public:
    enum Code { Found = 0, LoadFailed = 1, TimedOut = 2 };

    MediaResolver(const QUrl& url, const QString& userAgent, const QString& referer, int timeoutMs,
                  QObject* parent = nullptr);
    ~MediaResolver() override;

    // Answers the proxy's first request for a login; Chromium's proxy switch carries none.
    void setProxyLogin(const QString& user, const QString& password);
    void start();

signals:
    void finished(int code);

private:
    void onLoadFinished(bool ok);
    void scan();
    void found(const QUrl& address);
    void fail(Code code, const QString& line);

    QUrl m_url;
    int m_timeoutMs;
    QWebEngineProfile* m_profile = nullptr;
    MediaRequestInterceptor* m_interceptor = nullptr;
    HeadlessPage* m_page = nullptr;
    QTimer m_deadline;
    QTimer m_scanTimer;
    QTimer m_failureGrace;
    int m_loadsStarted = 0;
    bool m_done = false;
};
