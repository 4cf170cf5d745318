#include "Forms/MainForm.h"

#include "Configuration.h"
#include "Forms/_Forms/_MainForm.h"
#include "ImageLoader.h"
#include "Styles.h"
#include "Widgets/SearchBarWidget.h"
#include "Widgets/WelcomeWidget.h"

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

MainForm::~MainForm() = default;

void MainForm::initAppearance() {
    mainForm->btnClose->setStyleSheet(imageButtonStyle(QStringLiteral("close")));
    mainForm->btnMinSize->setStyleSheet(imageButtonStyle(QStringLiteral("min")));
    mainForm->btnMaxSize->setStyleSheet(imageButtonStyle(QStringLiteral("max")));
    mainForm->btnBack->setStyleSheet(imageButtonStyle(QStringLiteral("back")));
    mainForm->btnNext->setStyleSheet(imageButtonStyle(QStringLiteral("next"), true));
}

void MainForm::initFunc() {}

void MainForm::syncInterface() {
    mainForm->welcomeWidget->refreshHello();
}

void MainForm::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        mainForm->txtSearchword->hasFocus()) {
        mainForm->search();
        return;
    }
    QWidget::keyPressEvent(event);
}
