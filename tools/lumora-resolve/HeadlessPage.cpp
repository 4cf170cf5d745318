#include "HeadlessPage.h"

void HeadlessPage::javaScriptAlert(const QUrl&, const QString&) {}

bool HeadlessPage::javaScriptConfirm(const QUrl&, const QString&) {
    return false;
}

bool HeadlessPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
    return false;
}

void HeadlessPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                            const QString&) {}
