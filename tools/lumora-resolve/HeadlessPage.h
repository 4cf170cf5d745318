#pragma once

#include "net/AddressPolicy.h"

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>

// A page nobody looks at: its script dialogs answer at once instead of waiting for a click, its
// console stays quiet, every permission it asks for is denied and it goes nowhere but http(s).
class HeadlessPage : public QWebEnginePage {
    Q_OBJECT
public:
    HeadlessPage(QWebEngineProfile* profile, QObject* parent);

    // A profile off the record (nothing of a page kept on disk) that reaches nothing of this machine:
    // no local file, no clipboard, no plugin, no local address handed to WebRTC, no new window.
    // Images load only with images: a verification page's code is one.
    static QWebEngineProfile* quietProfile(const QString& userAgent, bool images, QObject* parent);
    // Answers the proxy's first request for a login; Chromium's proxy switch carries none. A refused
    // login is not sent again: the load then fails.
    void answerProxyLogin(const QString& user, const QString& password);
    // A run's failure, said once on standard error for the program.
    static void sayFailure(const QString& line);
    // Whether the policy refuses a request: an address of the network (one with a host) it does not
    // allow. A name is taken as it is: through a proxy the loader never learns what it resolves to.
    static bool refused(const AddressPolicy& policy, const QUrl& url);
    // What no page of ours fetches: fonts, media, plugins, icons, and workers (a worker could open a
    // WebSocket).
    static bool neverFetched(QWebEngineUrlRequestInfo::ResourceType type);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
};
