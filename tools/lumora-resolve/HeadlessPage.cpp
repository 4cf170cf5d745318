#include "HeadlessPage.h"

#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

HeadlessPage::HeadlessPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // Notifications, location, camera, microphone, screen capture, mouse lock: none is for a page
    // that only has to name its video. An unanswered request would stay pending, not refused.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::quotaRequested, this,
            [](QWebEngineQuotaRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool HeadlessPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // No local file, no data: or blob: document, no scheme an installed program would handle.
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void HeadlessPage::javaScriptAlert(const QUrl&, const QString&) {}

bool HeadlessPage::javaScriptConfirm(const QUrl&, const QString&) {
    return false;
}

bool HeadlessPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
    return false;
}

void HeadlessPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                            const QString&) {}
