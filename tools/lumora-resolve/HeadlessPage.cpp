#include "HeadlessPage.h"

#include <QAuthenticator>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <cstdio>
#include <memory>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

namespace {
// Chromium's request interceptor never sees a WebSocket. Before the page's first script the
// constructors go (WebSocket, and the workers that have one), and a policy of the document allows no
// connection but http(s) and no worker: a frame the page makes without an address (about:blank) or a
// blob: inherits the policy, though not the missing constructors. The parser hands pending DOM changes
// to observers before it runs a script, so the policy is in place in <head> before any script runs.
const char* const kNoSockets =
    "(function () {\n"
    "  function refused() { throw new DOMException('not available here', 'NotSupportedError'); }\n"
    "  ['WebSocket', 'Worker', 'SharedWorker'].forEach(function (name) {\n"
    "    try { Object.defineProperty(window, name, {value: refused, writable: false, configurable: false}); "
    "}\n"
    "    catch (e) {}\n"
    "  });\n"
    "  var meta = document.createElement('meta');\n"
    "  meta.httpEquiv = 'Content-Security-Policy';\n"
    "  meta.content = \"connect-src http: https:; worker-src 'none'\";\n"
    "  function place() {\n"
    "    var root = document.documentElement;\n"
    "    if (root && !(root instanceof HTMLHtmlElement)) return true;\n"
    "    if (!document.head) return false;\n"
    "    document.head.insertBefore(meta, document.head.firstChild);\n"
    "    return true;\n"
    "  }\n"
    "  if (!place()) {\n"
    "    var watch = new MutationObserver(function () { if (place()) watch.disconnect(); });\n"
    "    watch.observe(document, {childList: true, subtree: true});\n"
    "  }\n"
    "})();";
} // namespace

HeadlessPage::HeadlessPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    QWebEngineScript noSockets;
    noSockets.setName(QStringLiteral("lumora-no-sockets"));
    noSockets.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noSockets.setWorldId(QWebEngineScript::MainWorld);
    noSockets.setRunsOnSubFrames(true);
    noSockets.setSourceCode(QString::fromLatin1(kNoSockets));
    scripts().insert(noSockets);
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

QWebEngineProfile* HeadlessPage::quietProfile(const QString& userAgent, bool images, QObject* parent) {
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (!userAgent.isEmpty())
        profile->setHttpUserAgent(userAgent);
    QWebEngineSettings* s = profile->settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, images);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    return profile;
}

void HeadlessPage::answerProxyLogin(const QString& user, const QString& password) {
    auto tried = std::make_shared<bool>(false);
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [user, password, tried](const QUrl&, QAuthenticator* auth, const QString&) {
                if (*tried)
                    return;
                *tried = true;
                auth->setUser(user);
                auth->setPassword(password);
            });
}

bool HeadlessPage::refused(const AddressPolicy& policy, const QUrl& url) {
    // data:, blob: and about: name no host to reach.
    return !url.host().isEmpty() && !policy.allowsUrl(url);
}

bool HeadlessPage::neverFetched(QWebEngineUrlRequestInfo::ResourceType type) {
    switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        return true;
    default:
        return false;
    }
}

void HeadlessPage::sayFailure(const QString& line) {
    std::fprintf(stderr, "lumora-resolve: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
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
