/*
 * Puts a numeric-code check in front of the pages that DemoSite3 builds. Fetching the captcha
 * image picks a new code, sending that code to /verify trades it for a random token in a cookie,
 * and guarded paths look the token up before the request is passed on under DemoSite3's host name.
 * The current code and the tokens live in one mutex-guarded state shared by request handling and
 * the static helpers. An image must be fetched before a code can be accepted.
 */
#include "DemoSite4.h"

#include "DemoSite3.h"

#include <QBuffer>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

// One lock covers both fields. It is not recursive, so code that holds it must not call hasPass,
// shownCode or expirePasses.
struct State {
    QMutex lock;
    QString code;
    QHash<QByteArray, qint64> passes; // token: until when (ms since 1970)
};

State& state() {
    static State s;
    return s;
}

// Looks for a live pass among the request's cookies: "a=1; dm4pass=3f" splits into two parts, and
// the trimmed second one gives the token "3f". An unknown token reads as 0 from the hash, which is
// long past, so it needs no separate check.
bool hasPass(const ServedRequest& request) {
    const QByteArray cookies = request.header("Cookie");
    State& s = state();
    const QMutexLocker locker(&s.lock);
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray pair = part.trimmed();
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == DemoSite4::kPassCookie &&
            s.passes.value(pair.mid(eq + 1)) > QDateTime::currentMSecsSinceEpoch())
            return true;
    }
    return false;
}

QByteArray homePage() {
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<title>演示四站</title>\n</head>\n<body>\n<h1>演示四站</h1>\n<p>验证已通过，"
                          "欢迎访问。</p>\n</body>\n</html>\n")
        .toUtf8();
}

// Which segments of a seven-segment digit are lit: a, b, c, d, e, f, g as bits 0..6.
constexpr int kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

} // namespace

QByteArray DemoSite4::challengePage() {
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<title>访问验证 - 演示四站</title>\n</head>\n<body>\n<div class=\"verify\">\n"
               "<h2>访问验证</h2>\n<p>请输入图中的数字后继续访问</p>\n"
               "<form action=\"/verify\" method=\"post\">\n<img id=\"captcha\" src=\"/captcha.png\" "
               "alt=\"验证码\" width=\"120\" height=\"40\">\n<input id=\"code\" name=\"code\" "
               "autocomplete=\"off\">\n<button id=\"submit\" type=\"submit\">继续访问</button>\n</form>\n"
               "</div>\n</body>\n</html>\n")
        .toUtf8();
}

QByteArray DemoSite4::codeImage(const QString& digits) {
    QImage image(120, 40, QImage::Format_RGB32);
    image.fill(QColor(236, 232, 220));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A little noise, as such images have.
    p.setPen(QPen(QColor(180, 170, 150), 1));
    for (int i = 0; i < 6; ++i)
        p.drawLine(0, 5 + i * 6, 120, 35 - i * 5);
    p.setPen(QPen(QColor(40, 60, 120), 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < digits.size(); ++i) {
        const int d = digits.at(i).digitValue();
        if (d < 0)
            continue;
        // Four digits start at x = 14, 40, 66 and 92; the last ends at 106, inside the 120-pixel
        // width.
        const int x = 14 + i * 26;
        const int top = 8;
        const int mid = 20;
        const int bottom = 32;
        const int w = 14;
        // The order must match the bits of kSegments: top, upper right, lower right, bottom, lower
        // left, upper left, middle. The digit 7 is 0x07, so bits 0 to 2 draw the top and both
        // right-hand strokes.
        const QLineF segments[7] = {{qreal(x), qreal(top), qreal(x + w), qreal(top)},
                                    {qreal(x + w), qreal(top), qreal(x + w), qreal(mid)},
                                    {qreal(x + w), qreal(mid), qreal(x + w), qreal(bottom)},
                                    {qreal(x), qreal(bottom), qreal(x + w), qreal(bottom)},
                                    {qreal(x), qreal(mid), qreal(x), qreal(bottom)},
                                    {qreal(x), qreal(top), qreal(x), qreal(mid)},
                                    {qreal(x), qreal(mid), qreal(x + w), qreal(mid)}};
        for (int s = 0; s < 7; ++s)
            if (kSegments[d] & (1 << s))
                p.drawLine(segments[s]);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString DemoSite4::shownCode() {
    State& s = state();
    const QMutexLocker locker(&s.lock);
    return s.code;
}

void DemoSite4::expirePasses() {
    State& s = state();
    const QMutexLocker locker(&s.lock);
    s.passes.clear();
}

bool DemoSite4::serve(const ServedRequest& request, ServedReply* reply) {
    if (request.host != host())
        return false;
    if (request.path == "/captcha.png") {
        // The upper bound is exclusive, so the code runs from 1000 to 9999 and has four digits
        // with no leading zero.
        const QString code = QString::number(QRandomGenerator::global()->bounded(1000, 10000));
        {
            State& s = state();
            const QMutexLocker locker(&s.lock);
            s.code = code;
        }
        *reply = ServedReply::text(codeImage(code), "image/png");
        // A cached image would show a code that the state no longer holds.
        reply->addHeader("Cache-Control", "no-store");
        return true;
    }
    if (request.path == "/verify") {
        const QByteArray form = request.method == "POST" ? request.body : request.query;
        const QString given = QUrlQuery(QString::fromUtf8(form)).queryItemValue(QStringLiteral("code"));
        QByteArray token;
        {
            State& s = state();
            const QMutexLocker locker(&s.lock);
            // Without the check for an empty code, a form sent with no code would match the
            // cleared state and earn a pass.
            if (!s.code.isEmpty() && given.trimmed() == s.code) {
                token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
                s.passes.insert(token, QDateTime::currentMSecsSinceEpoch() + kPassSeconds * 1000LL);
            }
            // A code is good for one attempt, right or wrong; the challenge page loads a fresh
            // image and with it a new code.
            s.code.clear();
        }
        if (token.isEmpty()) {
            *reply = ServedReply::text(challengePage(), "text/html; charset=utf-8");
            return true;
        }
        *reply = ServedReply::redirect("/");
        reply->addHeader("Set-Cookie", QByteArray(kPassCookie) + '=' + token + "; Max-Age=" +
                                           QByteArray::number(kPassSeconds) + "; Path=/; HttpOnly");
        return true;
    }
    if (request.path == "/") {
        *reply = ServedReply::text(homePage(), "text/html; charset=utf-8");
        return true;
    }
    // Searches and series pages are what the challenge guards; episode pages and videos are not.
    const bool guarded = request.path == "/search" || request.path.startsWith("/detail/");
    if (guarded && !hasPass(request)) {
        *reply = ServedReply::text(challengePage(), "text/html; charset=utf-8");
        return true;
    }
    // DemoSite3 answers only its own host, so it gets a copy with the host changed; its result
    // decides whether other services are asked.
    ServedRequest asThird = request;
    asThird.host = DemoSite3::host();
    return DemoSite3::serve(asThird, reply);
}
