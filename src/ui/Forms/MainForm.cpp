/*
 * Builds the main window and opens the notice, log and about windows from it. The constructor
 * first takes the configuration and hands the cover options to the image loader, then lets
 * _MainForm create the widgets, and only then styles and connects them, since both steps reach
 * into those widgets.
 */
#include "Forms/MainForm.h"

#include "Configuration.h"
#include "Forms/AboutForm.h"
#include "Forms/LogsForm.h"
#include "Forms/UpdateForm.h"
#include "Forms/_Forms/_MainForm.h"
#include "ImageLoader.h"
#include "Styles.h"
#include "Widgets/SearchBarWidget.h"

#include <QKeyEvent>

MainForm::MainForm(const NetContext& net, QWidget* parent) : QWidget(parent) {
    config = Configuration::getInstance();
    ImageLoader::instance()->setOptions(net.http.cover);
    mainForm = new _MainForm(net, this);
    mainForm->setupUi(this);
    mainForm->stackedWidget->setCurrentIndex(0);
    mainForm->init();
    initAppearance();
    initFunc();
}

// Defaulted here, not in the header: destroying the unique_ptr members needs the complete form
// types, which the header only declares.
MainForm::~MainForm() = default;

void MainForm::initAppearance() {
    mainForm->btnClose->setStyleSheet(imageButtonStyle(QStringLiteral("close")));
    mainForm->btnMinSize->setStyleSheet(imageButtonStyle(QStringLiteral("min")));
    mainForm->btnMaxSize->setStyleSheet(imageButtonStyle(QStringLiteral("max")));
    mainForm->btnBack->setStyleSheet(imageButtonStyle(QStringLiteral("back")));
    mainForm->btnNext->setStyleSheet(imageButtonStyle(QStringLiteral("next"), true));
}

void MainForm::initFunc() {
    connect(mainForm->btnUpdataLogs, &QPushButton::clicked, this, &MainForm::showUpdateLogs);
    connect(mainForm->btnAbout, &QPushButton::clicked, this, &MainForm::showAbout);
    // Queued, so the notice is built from the event loop once the emitting code has returned.
    connect(mainForm->updateSignal, &UpdateSignal::signal, this, &MainForm::_updateVersion,
            Qt::QueuedConnection);
}

void MainForm::_updateVersion() {
    updateForm = std::make_unique<UpdateForm>();
    updateForm->show();
}

void MainForm::showUpdateLogs() {
    logsForm = std::make_unique<LogsForm>();
    logsForm->show();
}

void MainForm::showAbout() {
    aboutForm = std::make_unique<AboutForm>();
    aboutForm->show();
}

void MainForm::syncInterface() {}

void MainForm::keyPressEvent(QKeyEvent* event) {
    // Qt reports the main Return key and the keypad's Enter as different keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        mainForm->txtSearchword->hasFocus()) {
        mainForm->search();
        return;
    }
    QWidget::keyPressEvent(event);
}
