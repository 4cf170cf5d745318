#include "MediaResolver.h"

#include "HeadlessPage.h"
#include "MediaRequestInterceptor.h"

#include <QWebEngineProfile>
#include <cstdio>

namespace {

constexpr int kScanIntervalMs = 300;
// A failed load is final only when no other load follows it this soon: a page that moves on by
// script may report its first load as failed.
constexpr int kFailureGraceMs = 1000;

// The sources of every <video> and <source>, in this document and the frames of the same origin.
const char* const kScanScript =
    "(function () {\n"
    "  var found = [];\n"
    "  function from(doc, depth) {\n"
    "    var nodes = doc.querySelectorAll('video, source');\n"
    "    for (var i = 0; i < nodes.length && found.length < 20; ++i) {\n"
    "      var s = nodes[i].currentSrc || nodes[i].src;\n"
    "      if (s) found.push(String(s));\n"
    "    }\n"
    "    if (depth > 4) return;\n"
    "    var frames = doc.querySelectorAll('iframe, frame');\n"
    "    for (var j = 0; j < frames.length && j < 20; ++j) {\n"
    "      try { if (frames[j].contentDocument) from(frames[j].contentDocument, depth + 1); } catch (e) {}\n"
    "    }\n"
    "  }\n"
    "  from(document, 0);\n"
    "  return found;\n"
    "})()";

} // namespace

MediaResolver::MediaResolver(const QUrl& url, const QString& userAgent, const QString& referer, int timeoutMs,
                             QObject* parent)
    : QObject(parent), m_url(url), m_timeoutMs(timeoutMs) {
    m_profile = HeadlessPage::quietProfile(userAgent, false, this);
    m_interceptor = new MediaRequestInterceptor(MediaRequestInterceptor::refererFor(referer.toUtf8(), url),
                                                AddressPolicy::stranger(url.toString()), this);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    connect(m_interceptor, &MediaRequestInterceptor::mediaRequested, this, &MediaResolver::found,
            Qt::QueuedConnection);

    m_page = new HeadlessPage(m_profile, this);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { ++m_loadsStarted; });
    connect(m_page, &QWebEnginePage::loadFinished, this, &MediaResolver::onLoadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    fail(LoadFailed, QStringLiteral("the page's renderer ended"));
            });

    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(TimedOut, QStringLiteral("no media address within %1 ms").arg(m_timeoutMs)); });
    m_scanTimer.setInterval(kScanIntervalMs);
    connect(&m_scanTimer, &QTimer::timeout, this, &MediaResolver::scan);
    m_failureGrace.setSingleShot(true);
}

MediaResolver::~MediaResolver() {
    // Pending script callbacks are answered while the page goes; they must find the run over.
    m_done = true;
    delete m_page;
    m_page = nullptr;
}

void MediaResolver::setProxyLogin(const QString& user, const QString& password) {
    m_page->answerProxyLogin(user, password);
}

void MediaResolver::start() {
    m_deadline.start(m_timeoutMs);
    // The address itself is the first request the page would make.
    if (MediaRequestInterceptor::isMediaAddress(m_url)) {
        QMetaObject::invokeMethod(
            this, [this] { found(m_url); }, Qt::QueuedConnection);
        return;
    }
    m_page->load(m_url);
    m_scanTimer.start();
}

void MediaResolver::onLoadFinished(bool ok) {
    if (ok || m_done || m_interceptor->noticed())
        return;
    const int loads = m_loadsStarted;
    m_failureGrace.disconnect();
    connect(&m_failureGrace, &QTimer::timeout, this, [this, loads] {
        if (m_loadsStarted == loads && !m_interceptor->noticed())
            fail(LoadFailed, QStringLiteral("the page did not load: %1").arg(m_url.toString()));
    });
    m_failureGrace.start(kFailureGraceMs);
}

void MediaResolver::scan() {
    m_page->runJavaScript(QString::fromLatin1(kScanScript), [this](const QVariant& result) {
        if (m_done)
            return;
        for (const QVariant& v : result.toList()) {
            const QUrl url(v.toString(), QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty() &&
                (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
                found(url);
                return;
            }
        }
    });
}

void MediaResolver::found(const QUrl& address) {
    if (m_done)
        return;
    m_done = true;
    std::fprintf(stdout, "%s\n", address.toEncoded().constData());
    std::fflush(stdout);
    emit finished(Found);
}

void MediaResolver::fail(Code code, const QString& line) {
    if (m_done)
        return;
    m_done = true;
    HeadlessPage::sayFailure(line);
    emit finished(code);
}
