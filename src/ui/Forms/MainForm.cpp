#include "Forms/MainForm.h"

#include "Configuration.h"
#include "Failure.h"
#include "Forms/BatchDownloadForm.h"
#include "Forms/_Forms/_MainForm.h"
#include "ImageLoader.h"
#include "Styles.h"
#include "Utils/DownloadList.h"
#include "Utils/TextUtil.h"
#include "Widgets/SearchBarWidget.h"

#include <QKeyEvent>

namespace {
// Where the batch windows read the download list: looked up once, at the first main window, and kept
// for the whole run. Empty when there is no desktop; a batch then finds no list.
const QString& downloadListPath() {
    static const QString path = [] {
        try {
            return DownloadList::pathIn(TextUtil::get_desktop());
        } catch (const Failure&) {
            return QString();
        }
    }();
    return path;
}
} // namespace

MainForm::MainForm(const NetContext& net, QWidget* parent) : QWidget(parent) {
    config = Configuration::getInstance();
    downloadListPath();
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

void MainForm::initFunc() {
    connect(mainForm->btnBatchDownload, &QPushButton::clicked, this, &MainForm::_batchDownload);
}

void MainForm::_batchDownload() {
    if (batchDownloadForm)
        batchDownloadForm->retire();
    auto* form = new BatchDownloadForm(downloadListPath());
    // No parent owns it: the main window takes it along when it goes, a retired one still waiting for
    // its jobs too.
    connect(this, &QObject::destroyed, form, [form] { delete form; });
    batchDownloadForm = form;
    form->show();
}

void MainForm::syncInterface() {}

void MainForm::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        mainForm->txtSearchword->hasFocus()) {
        mainForm->search();
        return;
    }
    QWidget::keyPressEvent(event);
}
