#include "rules/RuleVerification.h"

#include "jobs/CancelToken.h"
#include "jobs/Failure.h"
#include "rules/MediaFinder.h"
#include "rules/RuleCookies.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// lumora-resolve's exit codes of a verification.
constexpr int kLoadFailed = 1;
constexpr int kTimedOut = 2;
constexpr int kNotPassed = 4;
constexpr int kNoImage = 5;
// A code image as a data address: a few kilobytes, never megabytes.
constexpr qint64 kMaxAnswer = 8 * 1024 * 1024;
// Time for Chromium to start and stop beside the loader's own limit.
constexpr int kStartStopMs = 15000;
} // namespace

RuleVerification::RuleVerification(const Rule& rule, const NetContext& net, const QString& resolverPath,
                                   const QByteArray& userAgent)
    : m_rule(rule), m_net(net), m_resolverPath(resolverPath), m_userAgent(userAgent) {}

QString RuleVerification::unsupported(const Rule& rule) {
    if (rule.captchaType == 3)
        return QStringLiteral("不支持脚本验证");
    if (rule.captchaType != 1 && rule.captchaType != 2)
        return QStringLiteral("不支持的验证方式（captchaType %1）").arg(rule.captchaType);
    return QString();
}

QByteArray RuleVerification::begin(const QString& address) {
    const QString why = unsupported(m_rule);
    if (!why.isEmpty())
        throw Failure(why);
    if (m_resolverPath.isEmpty())
        throw Failure(QStringLiteral("没有 lumora-resolve，无法打开验证页面"));
    const QJsonObject challenge{{QStringLiteral("type"), m_rule.captchaType},
                                {QStringLiteral("image"), m_rule.captchaImage},
                                {QStringLiteral("input"), m_rule.captchaInput},
                                {QStringLiteral("button"), m_rule.captchaButton},
                                {QStringLiteral("detectType"), m_rule.captchaDetectType},
                                {QStringLiteral("detectValue"), m_rule.captchaDetectValue}};
    const QJsonObject request{{QStringLiteral("url"), address},
                              {QStringLiteral("userAgent"), QString::fromUtf8(m_userAgent)},
                              {QStringLiteral("timeoutMs"), kTimeoutMs},
                              {QStringLiteral("verify"), challenge}};
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    if (line.size() >= MediaFinder::kMaxResolverRequest)
        throw Failure(QStringLiteral("验证请求过长，lumora-resolve 不接受"));
    QString error;
    m_loader = HelperProcess::start(m_resolverPath, {}, MediaFinder::resolverEnvironment(m_net), &error);
    if (!m_loader)
        throw Failure(QStringLiteral("无法启动 lumora-resolve：%1").arg(error));
    return exchange(line);
}

void RuleVerification::answer(const QString& code) {
    if (!m_loader || !m_loader->running())
        throw Failure(QStringLiteral("验证页面已关闭，请重新验证"));
    if (!exchange(QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact))
             .isEmpty())
        throw Failure(QStringLiteral("验证未通过：页面又给出了新的验证码"));
}

QByteArray RuleVerification::exchange(const QByteArray& line) {
    QByteArray image;
    QJsonObject verified;
    const ChildProcess::Captured run = m_loader->exchange(
        line, kTimeoutMs + kStartStopMs, kMaxAnswer, CancelToken::current(), [&](const QByteArray& answer) {
            const QJsonObject o = QJsonDocument::fromJson(answer).object();
            const QString captcha = o.value(QStringLiteral("captcha")).toString();
            if (!captcha.isEmpty()) {
                image = QByteArray::fromBase64(captcha.mid(captcha.indexOf(QLatin1Char(',')) + 1).toLatin1());
                return true;
            }
            if (o.contains(QStringLiteral("verified"))) {
                verified = o.value(QStringLiteral("verified")).toObject();
                return true;
            }
            return false;
        });
    switch (run.end) {
    case ChildProcess::End::Stopped:
        if (!image.isEmpty())
            return image;
        if (!verified.isEmpty()) {
            m_loader.reset();
            QString error;
            if (!RuleCookies::fromJson(verified).save(m_rule, &error))
                throw Failure(QStringLiteral("验证已通过，但无法保存：%1").arg(error));
            return QByteArray();
        }
        throw Failure(QStringLiteral("验证码图片无法读取"));
    case ChildProcess::End::Exited:
        switch (run.exitCode) {
        case kLoadFailed:
            throw Failure(QStringLiteral("验证页面无法打开"));
        case kTimedOut:
            throw Failure(QStringLiteral("验证超时"));
        case kNotPassed:
            throw Failure(QStringLiteral("验证未通过：验证码不对，或页面没有放行"));
        case kNoImage:
            throw Failure(QStringLiteral("验证码图片无法读取"));
        case MediaFinder::kResolverNoSandbox:
            throw Failure(
                QStringLiteral("lumora-resolve 无法启动浏览器沙箱：系统不允许此用户使用用户命名空间"));
        case MediaFinder::kResolverUsage:
            throw Failure(
                QStringLiteral("lumora-resolve 不接受此请求（代理须为带主机的 http、https 或 socks5 地址）"));
        default:
            throw Failure(QStringLiteral("lumora-resolve 异常结束（退出码 %1）").arg(run.exitCode));
        }
    case ChildProcess::End::Crashed:
        throw Failure(QStringLiteral("lumora-resolve 异常结束"));
    case ChildProcess::End::TimedOut:
        throw Failure(QStringLiteral("验证超时"));
    case ChildProcess::End::TooMuchOutput:
        throw Failure(QStringLiteral("lumora-resolve 输出过多"));
    case ChildProcess::End::Cancelled:
        throw Failure(QStringLiteral("验证已取消"));
    case ChildProcess::End::NotStarted:
        break;
    }
    throw Failure(QStringLiteral("无法启动 lumora-resolve：%1").arg(run.error));
}
