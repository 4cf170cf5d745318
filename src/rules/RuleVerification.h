#pragma once

#include "base/NetContext.h"
#include "jobs/HelperProcess.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QString>
#include <memory>

// Passes a rule's verification page in lumora-resolve, hidden and sandboxed, a step at a time, so
// that the user reads the code between the steps in a dialog of ours. Each step blocks: run it in a
// worker. What the page leaves (its cookies, the User-Agent) is kept for the rule (RuleCookies).
// Ending the object ends the page loader.
class RuleVerification {
public:
    // The whole verification, the user's time to read and type the code included.
    static constexpr int kTimeoutMs = 5 * 60 * 1000;

    RuleVerification(const Rule& rule, const NetContext& net, const QString& resolverPath,
                     const QByteArray& userAgent);

    // Why the rule's verification cannot be done here; empty when it can.
    static QString unsupported(const Rule& rule);

    // Opens address (the rule's search). Returns the code image to show; empty when the page was
    // passed without one (a button clicked, or no challenge any more), and then what it left is kept.
    // Throws Failure with the reason.
    QByteArray begin(const QString& address);
    // Answers the code image of begin(); throws Failure when the page was not passed.
    void answer(const QString& code);

private:
    // Reads the loader's answer up to an image or the end; returns the image.
    QByteArray exchange(const QByteArray& line);

    Rule m_rule;
    NetContext m_net;
    QString m_resolverPath;
    QByteArray m_userAgent;
    std::unique_ptr<HelperProcess> m_loader;
};
