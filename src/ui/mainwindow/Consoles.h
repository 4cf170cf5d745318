#pragma once

#include "jobs/CancelToken.h"
#include "base/EpisodeTable.h"

#include <QObject>
#include <QVariant>
#include <memory>

class HandBack;
class QPlainTextEdit;
class QWidget;

// The main window's two consoles: console1 for the search, console2 for everything else. Lines may be
// written from any thread; a worker's lines reach the GUI thread queued, in call order.
class Consoles : public QObject {
    Q_OBJECT
public:
    // Lines each console keeps; older ones go.
    static constexpr int kConsoleLines = 5000;

    Consoles(QWidget* root, std::shared_ptr<HandBack> handBack, QObject* parent = nullptr);

    void log(const QString& msg);
    void log_secondary(const QVariant& msg);
    // log_secondary for a worker: nothing reaches the console once token is cancelled or the
    // window is gone.
    LogSink sink(const CancelToken& token) const;
    // The same for the window's whole life; queued even on the GUI thread.
    LogSink sink() const;

    // Console 2's line that rules can be updated; a click on it opens the repository window.
    static QString ruleNewsLine(int updatable) {
        return QStringLiteral("规则仓库：%1 条规则可以更新").arg(updatable);
    }

signals:
    // The line about rule updates was clicked.
    void ruleNewsClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void appendEntry(QPlainTextEdit* console, const QString& entry);
    void post(QPlainTextEdit* console, const QString& entry, const CancelToken& token);

    QPlainTextEdit* m_console1;
    QPlainTextEdit* m_console2;
    // Workers reach the consoles only through here; it closes with the window.
    std::shared_ptr<HandBack> m_handBack;
};
