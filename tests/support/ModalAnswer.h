#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers a modal dialog that a click is about to open (its exec() would hold the test otherwise).
namespace TestSupport {

// Runs answer on the first visible top-level T that appears within timeoutMs; call it before the
// click that opens the dialog. The answer must close the dialog. The returned watch may be deleted to
// stop waiting.
template <typename T> QPointer<QTimer> whenShown(std::function<void(T*)> answer, int timeoutMs = 60000) {
    auto* poll = new QTimer(qApp);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, answer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<T*>(w);
            if (dialog && dialog->isVisible()) {
                poll->deleteLater();
                poll->stop();
                answer(dialog);
                return;
            }
        }
        if (deadline.hasExpired()) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
    return poll;
}

// Presses the message box's only or default button and hands back what it said.
inline void answerMessageBox(QString* text) {
    whenShown<QMessageBox>([text](QMessageBox* box) {
        *text = box->text();
        box->accept();
    });
}

// Seen on the file dialog: what the user was asked.
struct FileQuestion {
    QString title;
    QStringList filters;
    QString directory;
};

// Chooses path in the next file dialog, or cancels it when path is empty.
inline void answerFileDialog(const QString& path, FileQuestion* seen = nullptr) {
    whenShown<QFileDialog>([path, seen](QFileDialog* dialog) {
        if (seen)
            *seen = {dialog->windowTitle(), dialog->nameFilters(), dialog->directory().absolutePath()};
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // selectFile() leaves the name field alone while it has the focus, which depends on when the
        // dialog became active: type the name the way a user does.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        // QFileDialog hides its accept(), which checks the choice like the Open button does.
        static_cast<QDialog*>(dialog)->accept();
        // A choice the dialog refused must fail the test, not hold it in the dialog.
        if (dialog->isVisible())
            dialog->reject();
    });
}

} // namespace TestSupport
