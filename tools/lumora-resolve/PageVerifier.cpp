#include "PageVerifier.h"

#include "HeadlessPage.h"
#include "VerificationInterceptor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kPollMs = 300;
// How long a loaded page may take to show its challenge by script, and how long a submitted answer
// may take to clear it without a navigation.
constexpr int kLookPolls = 10;
constexpr int kSettlePolls = 33;
// A code is a few letters; a line this long is not one.
constexpr int kMaxInput = 4096;

// Helpers every script starts with: x() is the first node of an expression, null when it fails.
const char* const kPrelude =
    "function x(p) { if (!p) return null; try { return document.evaluate(p, document, "
    "null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; } catch (e) { "
    "return null; } }\n";

// true while the challenge stands: by its detection value, else by its image or button.
const char* const kDetect =
    "(function (c) {\n"
    "  var text = document.documentElement ? document.documentElement.outerHTML : '';\n"
    "  if (c.detectValue) {\n"
    "    if (c.detectType === 1) return !!x(c.detectValue);\n"
    "    if (c.detectType === 2) return text.indexOf(c.detectValue) >= 0;\n"
    "    if (c.detectType === 3) { try { return new RegExp(c.detectValue, 'is').test(text); }\n"
    "                             catch (e) { return false; } }\n"
    "  }\n"
    "  return !!(x(c.image) || x(c.button));\n"
    "})";

// The code image as a data address; "wait" until it has loaded, "" when there is none to read.
const char* const kImage =
    "(function (c) {\n"
    "  var n = x(c.image);\n"
    "  if (!n) return '';\n"
    "  if (n.tagName === 'CANVAS') { try { return n.toDataURL('image/png'); } catch (e) { return ''; } }\n"
    "  var img = n.tagName === 'IMG' ? n : n.querySelector('img');\n"
    "  if (!img) return '';\n"
    "  if (!img.complete || !img.naturalWidth) return 'wait';\n"
    "  try {\n"
    "    var canvas = document.createElement('canvas');\n"
    "    canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;\n"
    "    canvas.getContext('2d').drawImage(img, 0, 0);\n"
    "    return canvas.toDataURL('image/png');\n"
    "  } catch (e) { return ''; }\n"
    "})";

// Types the code into the input and clicks the button (type 2: only clicks).
const char* const kSubmit = "(function (c, code) {\n"
                            "  if (c.type === 1) {\n"
                            "    var input = x(c.input);\n"
                            "    if (!input) return 'no input';\n"
                            "    input.focus(); input.value = code;\n"
                            "    input.dispatchEvent(new Event('input', {bubbles: true}));\n"
                            "    input.dispatchEvent(new Event('change', {bubbles: true}));\n"
                            "  }\n"
                            "  var button = x(c.button);\n"
                            "  if (button) { button.click(); return 'ok'; }\n"
                            "  var field = x(c.input);\n"
                            "  if (field && field.form) { field.form.submit(); return 'ok'; }\n"
                            "  return 'no button';\n"
                            "})";

void writeLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// A JavaScript literal of a value: JSON is one, and keeps every quote of the rule's text inside it.
QByteArray literal(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray cookieKey(const QNetworkCookie& c) {
    return c.name() + '\n' + c.domain().toUtf8() + '\n' + c.path().toUtf8();
}

} // namespace

PageVerifier::PageVerifier(const QUrl& url, const QString& userAgent, const Challenge& challenge,
                           int timeoutMs, QObject* parent)
    : QObject(parent), m_url(url), m_challenge(challenge), m_timeoutMs(timeoutMs) {
    m_config = literal(QJsonObject{{QStringLiteral("type"), challenge.type},
                                   {QStringLiteral("image"), challenge.image},
                                   {QStringLiteral("input"), challenge.input},
                                   {QStringLiteral("button"), challenge.button},
                                   {QStringLiteral("detectType"), challenge.detectType},
                                   {QStringLiteral("detectValue"), challenge.detectValue}});
    m_profile = HeadlessPage::quietProfile(userAgent, true, this);
    m_profile->setUrlRequestInterceptor(new VerificationInterceptor(url, m_profile));
    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& c) { m_cookies.insert(cookieKey(c), c); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& c) { m_cookies.remove(cookieKey(c)); });

    m_page = new HeadlessPage(m_profile, this);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_loading = false;
        ++m_loadsFinished;
        if (m_stage == Stage::Loading) {
            if (!ok) {
                fail(LoadFailed, QStringLiteral("the page did not load: %1").arg(m_url.toString()));
                return;
            }
            m_stage = Stage::Looking;
            m_poll.start();
        }
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    fail(LoadFailed, QStringLiteral("the page's renderer ended"));
            });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(TimedOut, QStringLiteral("not verified within %1 ms").arg(m_timeoutMs)); });
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (m_stage == Stage::Looking)
            look();
        else if (m_stage == Stage::Submitted)
            afterSubmit();
    });
}

PageVerifier::~PageVerifier() {
    // Script callbacks still pending are answered while the page goes; they must find the run over.
    m_done = true;
    delete m_page;
    m_page = nullptr;
}

void PageVerifier::start() {
    m_deadline.start(m_timeoutMs);
    m_page->load(m_url);
}

void PageVerifier::check(const std::function<void(bool)>& then) {
    const QString script = QString::fromLatin1(kPrelude) + QString::fromLatin1(kDetect) + QLatin1Char('(') +
                           QString::fromUtf8(m_config) + QLatin1Char(')');
    m_page->runJavaScript(script, [this, then](const QVariant& result) {
        if (!m_done)
            then(result.toBool());
    });
}

void PageVerifier::look() {
    if (m_loading)
        return;
    ++m_polls;
    m_poll.stop();
    check([this](bool standing) {
        if (!standing) {
            // A page may show its challenge by script a moment after it loaded.
            if (m_polls >= kLookPolls)
                verified();
            else
                m_poll.start();
            return;
        }
        if (m_challenge.type == 1) {
            sendImage();
        } else {
            submit(QString());
        }
    });
}

void PageVerifier::sendImage() {
    const QString script = QString::fromLatin1(kPrelude) + QString::fromLatin1(kImage) + QLatin1Char('(') +
                           QString::fromUtf8(m_config) + QLatin1Char(')');
    m_page->runJavaScript(script, [this](const QVariant& result) {
        if (m_done)
            return;
        const QString image = result.toString();
        if (image == QLatin1String("wait")) {
            QTimer::singleShot(kPollMs, this, &PageVerifier::sendImage);
            return;
        }
        if (!image.startsWith(QLatin1String("data:image/"))) {
            fail(NoImage, QStringLiteral("the code image cannot be read"));
            return;
        }
        m_stage = Stage::AwaitingCode;
        writeLine({{QStringLiteral("captcha"), image}});
        if (!m_input) {
            m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(m_input, &QSocketNotifier::activated, this, &PageVerifier::readCode);
        }
        m_input->setEnabled(true);
    });
}

void PageVerifier::readCode() {
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        m_input->setEnabled(false);
        fail(NotPassed, QStringLiteral("no code was given"));
        return;
    }
    m_inputBuffer.append(buffer, int(n));
    const int end = m_inputBuffer.indexOf('\n');
    if (end < 0) {
        if (m_inputBuffer.size() > kMaxInput)
            fail(NotPassed, QStringLiteral("the code line is too long"));
        return;
    }
    const QByteArray line = m_inputBuffer.left(end);
    m_inputBuffer.remove(0, end + 1);
    if (m_stage != Stage::AwaitingCode)
        return;
    m_input->setEnabled(false);
    submit(QJsonDocument::fromJson(line).object().value(QStringLiteral("code")).toString().left(kMaxInput));
}

void PageVerifier::submit(const QString& code) {
    m_stage = Stage::Submitted;
    m_loadsAtSubmit = m_loadsFinished;
    m_polls = 0;
    const QString script = QString::fromLatin1(kPrelude) + QString::fromLatin1(kSubmit) + QLatin1Char('(') +
                           QString::fromUtf8(m_config) + QLatin1Char(',') + QString::fromUtf8(literal(code)) +
                           QLatin1Char(')');
    m_page->runJavaScript(script, [this](const QVariant& result) {
        if (m_done)
            return;
        if (result.toString() != QLatin1String("ok")) {
            fail(NotPassed, QStringLiteral("the page has %1 to answer with").arg(result.toString()));
            return;
        }
        m_poll.start();
    });
}

void PageVerifier::afterSubmit() {
    if (m_loading)
        return;
    ++m_polls;
    m_poll.stop();
    check([this](bool standing) {
        if (!standing) {
            verified();
            return;
        }
        // A navigation that brought the challenge back, or no change for a while: not passed.
        if (m_loadsFinished > m_loadsAtSubmit || m_polls >= kSettlePolls)
            fail(NotPassed, QStringLiteral("the verification page is still there"));
        else
            m_poll.start();
    });
}

void PageVerifier::verified() {
    if (m_done)
        return;
    m_done = true;
    QJsonArray cookies;
    for (const QNetworkCookie& c : m_cookies)
        cookies.append(
            QJsonObject{{QStringLiteral("name"), QString::fromUtf8(c.name())},
                        {QStringLiteral("value"), QString::fromUtf8(c.value())},
                        {QStringLiteral("domain"), c.domain()},
                        {QStringLiteral("path"), c.path()},
                        {QStringLiteral("expiresMs"),
                         c.isSessionCookie() ? 0.0 : double(c.expirationDate().toMSecsSinceEpoch())},
                        {QStringLiteral("secure"), c.isSecure()}});
    writeLine(
        {{QStringLiteral("verified"), QJsonObject{{QStringLiteral("userAgent"), m_profile->httpUserAgent()},
                                                  {QStringLiteral("cookies"), cookies}}}});
    emit finished(Verified);
}

void PageVerifier::fail(Code code, const QString& line) {
    if (m_done)
        return;
    m_done = true;
    HeadlessPage::sayFailure(line);
    emit finished(code);
}
