#include "mainwindow/Consoles.h"

#include "base/ConsoleLog.h"
#include "base/TextUtil.h"
#include "common/ByName.h"
#include "jobs/HandBack.h"

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>
#include <QTime>

namespace {
QString entryFor(const QString& msg) {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
           TextUtil::elide(msg.trimmed(), TextUtil::kConsoleChars);
}
} // namespace

Consoles::Consoles(QWidget* root, std::shared_ptr<HandBack> handBack, QObject* parent)
    : QObject(parent), m_console1(byName<QPlainTextEdit>(root, "console1")),
      m_console2(byName<QPlainTextEdit>(root, "console2")), m_handBack(std::move(handBack)) {
    m_console2->viewport()->installEventFilter(this);
    // A long run must not keep every line: the oldest go, and nobody undoes a console.
    for (QPlainTextEdit* console : {m_console1, m_console2}) {
        console->setMaximumBlockCount(kConsoleLines);
        console->setUndoRedoEnabled(false);
    }
}

bool Consoles::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_console2->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QString line = m_console2->cursorForPosition(mouse->pos()).block().text();
        if (mouse->button() == Qt::LeftButton && line.contains(QStringLiteral("规则仓库：")) &&
            line.endsWith(QStringLiteral("条规则可以更新")))
            emit ruleNewsClicked();
    }
    return QObject::eventFilter(watched, event);
}

void Consoles::appendEntry(QPlainTextEdit* console, const QString& entry) {
    console->appendPlainText(entry);
    QTextCursor cursor = console->textCursor();
    cursor.movePosition(QTextCursor::End);
    console->setTextCursor(cursor);
}

void Consoles::post(QPlainTextEdit* console, const QString& entry, const CancelToken& token) {
    if (QThread::currentThread() == thread()) {
        appendEntry(console, entry);
        return;
    }
    m_handBack->post([console, entry, token] {
        if (!token.isCancelled())
            appendEntry(console, entry);
    });
}

void Consoles::log(const QString& msg) {
    const QString entry = entryFor(msg);
    qCInfo(lcConsole1).noquote() << entry;
    post(m_console1, entry, m_handBack->token());
}

void Consoles::log_secondary(const QVariant& msg) {
    const QString entry = entryFor(msg.toString());
    qCInfo(lcConsole2).noquote() << entry;
    post(m_console2, entry, m_handBack->token());
}

LogSink Consoles::sink(const CancelToken& token) const {
    // Holds the hand-back, never this object: a worker may outlive it.
    const std::shared_ptr<HandBack> to = m_handBack;
    QPlainTextEdit* console = m_console2;
    return [to, console, token](const QString& msg) {
        if (token.isCancelled())
            return;
        const QString entry = entryFor(msg);
        qCInfo(lcConsole2).noquote() << entry;
        to->post([console, entry, token] {
            if (!token.isCancelled())
                appendEntry(console, entry);
        });
    };
}

LogSink Consoles::sink() const {
    return sink(m_handBack->token());
}
