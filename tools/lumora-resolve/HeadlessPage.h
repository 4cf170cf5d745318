#pragma once

#include <QWebEnginePage>

// A page nobody looks at: its script dialogs answer at once instead of waiting for a click, its
// console stays quiet, every permission it asks for is denied and it goes nowhere but http(s).
class HeadlessPage : public QWebEnginePage {
    Q_OBJECT
public:
    HeadlessPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
};
