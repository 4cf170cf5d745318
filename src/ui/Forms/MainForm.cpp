#include "Forms/MainForm.h"

#include "Forms/_Forms/_MainForm.h"
#include "Widgets/SearchBarWidget.h"

#include <QKeyEvent>

MainForm::MainForm(QWidget* parent) : QWidget(parent) {
    mainForm = new _MainForm(this);
    mainForm->setupUi(this);
    mainForm->stackedWidget->setCurrentIndex(0);
    mainForm->init();
    initAppearance();
    initFunc();
}

MainForm::~MainForm() = default;

void MainForm::initAppearance() {
    auto imageButton = [](QPushButton* button, const QString& name, bool withDisabled) {
        const QString base = QStringLiteral("resource/imgs/") + name;
        QString sheet = QStringLiteral("QPushButton{border-image: url(%1_normal.png)}"
                                       "QPushButton:hover{border-image: url(%1_hover.png)}"
                                       "QPushButton:pressed{border-image: url(%1_pressed.png)}")
                            .arg(base);
        if (withDisabled)
            sheet += QStringLiteral("QPushButton:disabled{border-image: url(%1_disable.png)}").arg(base);
        button->setStyleSheet(sheet);
    };
    imageButton(mainForm->btnClose, QStringLiteral("close"), false);
    imageButton(mainForm->btnMinSize, QStringLiteral("min"), false);
    imageButton(mainForm->btnMaxSize, QStringLiteral("max"), false);
    imageButton(mainForm->btnBack, QStringLiteral("back"), false);
    imageButton(mainForm->btnNext, QStringLiteral("next"), true);
}

void MainForm::initFunc() {}

void MainForm::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mainForm->txtSearchword->hasFocus()) {
        mainForm->search();
        return;
    }
    QWidget::keyPressEvent(event);
}
