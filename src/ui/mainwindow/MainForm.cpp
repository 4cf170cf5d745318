#include "mainwindow/MainForm.h"

#include "base/Configuration.h"
#include "jobs/Failure.h"
#include "about/AboutForm.h"
#include "downloads/BatchDownloadForm.h"
#include "follow/FollowForm.h"
#include "history/HistoryForm.h"
#include "settings/InitDialog.h"
#include "about/LogsForm.h"
#include "rules/RuleRepositoryForm.h"
#include "rules/RuleTestForm.h"
#include "animedb/BangumiAccountController.h"
#include "settings/BangumiAccountGroup.h"
#include "settings/SettingForm.h"
#include "about/UpdateForm.h"
#include "mainwindow/PageStack.h"
#include "mainwindow/_MainForm.h"
#include "common/ByName.h"
#include "common/ImageLoader.h"
#include "base/R.h"
#include "common/Styles.h"
#include "sources/DownloadList.h"
#include "base/DesktopFolder.h"
#include "search/SearchBarWidget.h"
#include "welcome/WelcomeWidget.h"
#include "rules/MediaFinder.h"
#include "rules/RuleBook.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include "animedb/AnimeDbController.h"
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

namespace {

// Drawing order of the shadow tiles: the four corners, then the left, right, top and bottom edges.
const char* const kShadowTiles[] = {"left_top", "right_top", "left_bottom", "right_bottom",
                                    "left_mid", "right_mid", "top_mid",     "bottom_mid"};

// Application-wide, so that every window of the process gets it, added once however many windows
// are made.
void applyScrollBarStyle() {
    if (!qApp->styleSheet().contains(SCROLL_BAR_STYLE))
        qApp->setStyleSheet(qApp->styleSheet() + SCROLL_BAR_STYLE);
}

// Where the batch windows read the download list: looked up once, at the first main window, and kept
// for the whole run. Empty when there is no desktop; a batch then finds no list.
const QString& downloadListPath() {
    static const QString path = [] {
        try {
            return DownloadList::pathIn(DesktopFolder::get_desktop());
        } catch (const Failure&) {
            return QString();
        }
    }();
    return path;
}
} // namespace

QPushButton* MainForm::button(const char* name) const {
    return byName<QPushButton>(this, name);
}

MainForm::MainForm(const NetContext& net, QWidget* parent) : QWidget(parent) {
    config = Configuration::getInstance();
    downloadListPath();
    HttpOptions covers = net.http.cover;
    covers.addressPolicy = net.endpoints.strangerPolicy();
    ImageLoader::instance()->setOptions(covers, net.http.coverTransfersPerHost);
    mainForm = new _MainForm(net, this);
    mainForm->setupUi(this);
    mainForm->stackedWidget->setCurrentIndex(int(PageStack::Page::Welcome));
    mainForm->init();
    initAppearance();
    initFunc();
    firstRun();
}

MainForm::~MainForm() = default;

void MainForm::initAppearance() {
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    for (std::size_t i = 0; i < m_shadowTiles.size(); ++i)
        m_shadowTiles[i] =
            QPixmap(QStringLiteral("resource/imgs/shadow/%1.png").arg(QLatin1String(kShadowTiles[i])));
    applyScrollBarStyle();

    button("btnClose")->setStyleSheet(imageButtonStyle(QStringLiteral("close")));
    button("btnMinSize")->setStyleSheet(imageButtonStyle(QStringLiteral("min")));
    button("btnMaxSize")->setStyleSheet(imageButtonStyle(QStringLiteral("max")));
    button("btnBack")->setStyleSheet(imageButtonStyle(QStringLiteral("back")));
    button("btnNext")->setStyleSheet(imageButtonStyle(QStringLiteral("next"), true));
}

void MainForm::initFunc() {
    connect(button("btnMinSize"), &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(button("btnMaxSize"), &QPushButton::clicked, this, &MainForm::_maxSize);
    connect(button("btnClose"), &QPushButton::clicked, this, &MainForm::closeApp);
    // A browser that cannot be opened is not reported.
    connect(button("btnOpenSource"), &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(R::string::OPEN_SOURCE())); });
    connect(button("btnHowToUse"), &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(R::string::TUTORIAL())); });
    connect(button("btnBatchDownload"), &QPushButton::clicked, this, &MainForm::_batchDownload);
    connect(button("btnSetting"), &QPushButton::clicked, this, &MainForm::showSetting);
    connect(button("btnUpdataLogs"), &QPushButton::clicked, this, &MainForm::showUpdateLogs);
    connect(button("btnAbout"), &QPushButton::clicked, this, &MainForm::showAbout);
    connect(button("btnHistory"), &QPushButton::clicked, this, &MainForm::showHistory);
    connect(button("btnFollow"), &QPushButton::clicked, this, &MainForm::showFollows);
    connect(mainForm->welcomeWidget, &WelcomeWidget::followNewsClicked, this, &MainForm::showFollows);
    connect(mainForm->updateSignal, &UpdateSignal::signal, this, &MainForm::_updateVersion,
            Qt::QueuedConnection);
    connect(mainForm, &_MainForm::ruleRepositoryRequested, this,
            [this] { showRuleRepository(mainForm->repositoryAddress()); });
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

void MainForm::showHistory() {
    historyForm = std::make_unique<HistoryForm>(mainForm->history());
    connect(historyForm.get(), &HistoryForm::historyChanged, mainForm, &_MainForm::refreshContinue);
    historyForm->show();
}

void MainForm::showFollows() {
    if (!followForm)
        followForm = std::make_unique<FollowForm>(mainForm->follows());
    followForm->show();
    followForm->raise();
    followForm->activateWindow();
}

void MainForm::_batchDownload() {
    if (batchDownloadForm)
        batchDownloadForm->retire();
    auto* form = new BatchDownloadForm(downloadListPath(), mainForm->downloadHeaders());
    // No parent owns it: the main window takes it along when it goes, a retired one still waiting for
    // its jobs too.
    connect(this, &QObject::destroyed, form, [form] { delete form; });
    batchDownloadForm = form;
    form->show();
}

void MainForm::firstRun() {
    if (!config->first_open)
        return;
    // Finishing replaces the process; it comes back here only when that failed, with the answers saved.
    InitDialog dialog;
    connect(&dialog, &InitDialog::saveFailed, mainForm, &_MainForm::log_secondary);
    // The settings it saved are announced; the windows follow them.
    dialog.exec();
}

void MainForm::showSetting() {
    settingForm = std::make_unique<SettingForm>(this);
    BangumiAccountGroup::addTo(settingForm.get(), mainForm->bangumiAccount);
    connect(settingForm.get(), &SettingForm::saveFailed, mainForm, &_MainForm::log_secondary);
    connect(settingForm.get(), &SettingForm::ruleTestRequested, this, &MainForm::showRuleTest);
    connect(settingForm.get(), &SettingForm::ruleRepositoryRequested, this, [this] {
        // The address as the settings window shows it, saved or not.
        showRuleRepository(settingForm->settingForm->txtRulesRepository->text());
    });
    settingForm->show();
}

void MainForm::showRuleTest() {
    if (!ruleTest) {
        ruleTest = std::make_unique<RuleTestForm>(mainForm->netContext(), MediaFinder::defaultResolverPath(),
                                                  RuleBook::defaultFolder());
        connect(ruleTest.get(), &RuleTestForm::ruleImported, mainForm, &_MainForm::addRule);
    }
    ruleTest->show();
    ruleTest->raise();
    ruleTest->activateWindow();
}

void MainForm::showRuleRepository(const QString& address) {
    const QString wanted =
        address.trimmed().isEmpty() ? mainForm->netContext().endpoints.RULES_REPOSITORY : address.trimmed();
    if (!ruleRepository || ruleRepository->address() != wanted) {
        ruleRepository = std::make_unique<RuleRepositoryForm>(mainForm->netContext(), wanted,
                                                              RuleRepositoryForm::Places::standard());
        connect(ruleRepository.get(), &RuleRepositoryForm::ruleInstalled, mainForm, &_MainForm::addRule);
        connect(ruleRepository.get(), &RuleRepositoryForm::ruleRemoved, mainForm, &_MainForm::removeRule);
    }
    ruleRepository->show();
    ruleRepository->raise();
    ruleRepository->activateWindow();
    if (!ruleRepository->busy())
        ruleRepository->refresh();
}

void MainForm::closeEvent(QCloseEvent* event) {
    // Alt+F4, the task bar and a logout ask here: the same decision as the close button. The process
    // ends in closeApp or goes on with this window, so the window itself never closes; otherwise the
    // secondary windows would keep a process without a main window alive.
    event->ignore();
    closeApp();
}

void MainForm::closeApp() {
    if (m_askingToClose)
        return;
    if (mainForm->isGrabbing()) {
        if (confirmClose(true))
            exitProcess();
        return;
    }
    if (!config->showClosingWarning || confirmClose(false))
        exitProcess();
}

bool MainForm::confirmClose(bool grabbing) {
    m_askingToClose = true;
    QMessageBox box(this);
    box.setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    if (grabbing) {
        box.setWindowTitle(QStringLiteral("警告"));
        box.setIcon(QMessageBox::Warning);
        box.setText(QStringLiteral("当前正在抓取链接中...\n确定退出吗？"));
    } else {
        box.setWindowTitle(QStringLiteral("行きたいですか？"));
        box.setIcon(QMessageBox::Question);
        box.setText(QStringLiteral("本当に行きたいですか？ \n本当に行きたいですか？ "));
        box.button(QMessageBox::Yes)->setText(QStringLiteral("はい"));
        box.button(QMessageBox::No)->setText(QStringLiteral("いいえ"));
    }
    const bool yes = box.exec() == QMessageBox::Yes;
    m_askingToClose = false;
    return yes;
}

void MainForm::_closeApp() {
    // Workers hold nothing that needs an orderly end; only what was written must not be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void MainForm::_maxSize() {
    if (!isMaxing) {
        lastSize = size();
        lastPos = pos();
        byName<QGridLayout>(this, "gridMain")->setContentsMargins(0, 0, 0, 0);
        if (!maxSize) {
            showMaximized();
            maxSize = size();
            m_maxSizeFromSystem = true;
        } else {
            move(0, 0);
            resize(*maxSize);
        }
        isMaxing = true;
    } else {
        m_maxSizeFromSystem = false;
        // A window manager goes on holding the window it maximised (and may refuse to move it) until
        // it is told to restore it; the move and resize then place it.
        if (windowState() & Qt::WindowMaximized)
            showNormal();
        move(lastPos);
        resize(lastSize);
        byName<QGridLayout>(this, "gridMain")
            ->setContentsMargins(SHADOW_WIDTH, SHADOW_WIDTH, SHADOW_WIDTH, SHADOW_WIDTH);
        isMaxing = false;
    }
}

void MainForm::resizeEvent(QResizeEvent* event) {
    // Some window systems apply a maximise after showMaximized has returned: the size they settle on
    // is the one to keep.
    if (isMaxing && m_maxSizeFromSystem)
        maxSize = event->size();
    QWidget::resizeEvent(event);
}

void MainForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawShadow(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(SHADOW_WIDTH, SHADOW_WIDTH, width() - 2 * SHADOW_WIDTH, height() - 2 * SHADOW_WIDTH);
}

void MainForm::drawShadow(QPainter& painter) {
    const int s = SHADOW_WIDTH;
    const int w = width();
    const int h = height();
    const QRect targets[] = {{0, 0, s, s},         {w - s, 0, s, s},        {0, h - s, s, s},
                             {w - s, h - s, s, s}, {0, s, s, h - 2 * s},    {w - s, s, s, h - 2 * s},
                             {s, 0, w - 2 * s, s}, {s, h - s, w - 2 * s, s}};
    for (std::size_t i = 0; i < m_shadowTiles.size(); ++i)
        if (!m_shadowTiles[i].isNull())
            painter.drawPixmap(targets[i], m_shadowTiles[i]); // stretched to the rectangle
}

void MainForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && inMovingArea(event->pos())) {
        _isTracking = true;
        _startPos = event->pos();
    }
    QWidget::mousePressEvent(event);
}

void MainForm::mouseMoveEvent(QMouseEvent* event) {
    if (_isTracking && _startPos)
        move(pos() + (event->pos() - *_startPos));
    QWidget::mouseMoveEvent(event);
}

void MainForm::mouseReleaseEvent(QMouseEvent* event) {
    // Any left release ends the drag: a window that could not follow the cursor (held at a screen
    // edge) is released below the strip, and a drag left running would jump at the next press.
    if (event->button() == Qt::LeftButton) {
        _isTracking = false;
        _startPos.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

void MainForm::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        mainForm->txtSearchword->hasFocus()) {
        mainForm->search();
        return;
    }
    QWidget::keyPressEvent(event);
}
