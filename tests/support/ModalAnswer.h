#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers a modal dialog that a click is about to open (its exec() would hold the test otherwise).
namespace TestSupport {

// Runs answer on the first visible top-level T that appears within timeoutMs; call it before the
// click that opens the dialog. The answer must close the dialog.
template <typename T> void whenShown(std::function<void(T*)> answer, int timeoutMs = 60000) {
    auto* poll = new QTimer(qApp);
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, elapsed, answer, timeoutMs] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<T*>(w);
            if (dialog && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                delete elapsed;
                answer(dialog);
                return;
            }
        }
        if (elapsed->hasExpired(timeoutMs)) {
            poll->stop();
            poll->deleteLater();
            delete elapsed;
        }
    });
    poll->start(10);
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
