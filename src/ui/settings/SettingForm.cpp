#include "settings/SettingForm.h"

#include "base/Configuration.h"
#include "base/ConsoleLog.h"
#include "base/Endpoints.h"
#include "player/FoundPlayer.h"
#include "settings/DanmakuSettingsGroup.h"
#include "settings/ProgramChooser.h"
#include "base/R.h"
#include "jobs/ChildProcess.h"
#include "jobs/Worker.h"

#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QUrl>
#include <optional>

namespace {

constexpr int kDanmakuWidth = 300;

// The label form of a stored path: nothing for "no path chosen".
QString shown(const std::optional<QString>& path) {
    return path.value_or(QString());
}

// A label that shows nothing stores the empty text, never null.
std::optional<QString> stored(const QLabel* label) {
    return label->text().trimmed();
}

} // namespace

SettingForm::SettingForm(MainForm* parent)
    : QWidget(nullptr), parent(parent), settingForm(std::make_unique<Ui_settingForm>()) {
    settingForm->setupUi(this);
    // The comments' group stands beside the rest, which fills the layout's width.
    danmaku = new DanmakuSettingsGroup(this);
    danmaku->setGeometry(width() + 5, 20, kDanmakuWidth, height() - 60);
    setMaximumWidth(maximumWidth() + kDanmakuWidth + 25);
    setMinimumWidth(minimumWidth() + kDanmakuWidth + 25);
    resize(width() + kDanmakuWidth + 25, height());
    config = Configuration::getInstance();
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    loadConfig();

    Ui_settingForm* ui = settingForm.get();
    connect(ui->btnCheckUpdate, &QPushButton::clicked, this, &SettingForm::_openDownloadPage);
    connect(ui->btnTestPlayer, &QPushButton::clicked, this, &SettingForm::_testPlayer);
    connect(ui->btnTestPlayer2, &QPushButton::clicked, this, &SettingForm::_testPlayer2);
    connect(ui->btnTestIDM, &QPushButton::clicked, this, &SettingForm::_testIDM);
    connect(ui->btnFinished, &QPushButton::clicked, this, &SettingForm::_finish);
    connect(ui->btnChoosePlayer, &QToolButton::clicked, this, &SettingForm::_choosePlayer);
    connect(ui->btnChoosePlayer2, &QToolButton::clicked, this, &SettingForm::_choosePlayer2);
    connect(ui->btnChooseIDM, &QToolButton::clicked, this, &SettingForm::_chooseIDM);
    connect(ui->btnRuleTest, &QPushButton::clicked, this, &SettingForm::_openRuleTest);
    connect(ui->btnRuleRepository, &QPushButton::clicked, this, &SettingForm::ruleRepositoryRequested);
}

SettingForm::~SettingForm() = default;

std::tuple<bool&, QString&, int&, int&, int&, QString&> SettingForm::danmakuFields() {
    return std::tie(config->danmaku_enabled, config->danmaku_app_id, config->danmaku_font_size,
                    config->danmaku_opacity, config->danmaku_area, config->danmaku_blocked_words);
}

void SettingForm::loadConfig() {
    Ui_settingForm* ui = settingForm.get();
    ui->txtUserName->setText(config->user_name);
    // An unset player shows the one installed, saved when the user finishes.
    ui->lblPlayer->setText(FoundPlayer::orMain(config->player_pot_path));
    ui->lblPlayer2->setText(FoundPlayer::orBackup(config->player_vlc_path));
    ui->lblIDM->setText(shown(config->idm_path));
    ui->checkClosingWarning->setChecked(config->showClosingWarning);
    ui->checkPlaySound->setChecked(config->play_sound);
    ui->checkCheckUpdate->setChecked(config->checkUpdate);
    ui->checkRecordHistory->setChecked(config->record_history);
    ui->checkPlayOn->setChecked(config->play_on);
    ui->checkCheckFollows->setChecked(config->check_follows);
    ui->checkCheckRuleUpdates->setChecked(config->check_rule_updates);
    ui->txtRulesRepository->setText(config->rules_repository);
    ui->txtRulesRepository->setPlaceholderText(Endpoints::current().RULES_REPOSITORY);
    ui->checkCutAds->setChecked(config->cut_ads);
    ui->checkCutAdsAllSources->setChecked(config->cut_ads_all_sources);
    ui->checkUseAnimeDb->setChecked(config->use_anime_db);
    danmaku->load(*config);
}

bool SettingForm::save(QString* error) {
    const Ui_settingForm* ui = settingForm.get();
    const QString name = config->user_name;
    const std::optional<QString> pot = config->player_pot_path;
    const std::optional<QString> vlc = config->player_vlc_path;
    const std::optional<QString> idm = config->idm_path;
    const bool closingWarning = config->showClosingWarning;
    const bool playSound = config->play_sound;
    const bool checkUpdate = config->checkUpdate;
    const bool recordHistory = config->record_history;
    const bool playOn = config->play_on;
    const bool checkFollows = config->check_follows;
    const bool checkRuleUpdates = config->check_rule_updates;
    const QString rulesRepository = config->rules_repository;
    const bool cutAds = config->cut_ads;
    const bool cutAdsAllSources = config->cut_ads_all_sources;
    const bool useAnimeDb = config->use_anime_db;
    const std::tuple<bool, QString, int, int, int, QString> danmakuBefore = danmakuFields();

    config->user_name = ui->txtUserName->text().trimmed();
    config->player_pot_path = stored(ui->lblPlayer);
    config->player_vlc_path = stored(ui->lblPlayer2);
    config->idm_path = stored(ui->lblIDM);
    config->showClosingWarning = ui->checkClosingWarning->isChecked();
    config->play_sound = ui->checkPlaySound->isChecked();
    config->checkUpdate = ui->checkCheckUpdate->isChecked();
    config->record_history = ui->checkRecordHistory->isChecked();
    config->play_on = ui->checkPlayOn->isChecked();
    config->check_follows = ui->checkCheckFollows->isChecked();
    config->check_rule_updates = ui->checkCheckRuleUpdates->isChecked();
    config->rules_repository = ui->txtRulesRepository->text().trimmed();
    config->cut_ads = ui->checkCutAds->isChecked();
    config->cut_ads_all_sources = ui->checkCutAdsAllSources->isChecked();
    config->use_anime_db = ui->checkUseAnimeDb->isChecked();
    danmaku->apply(*config);
    if (config->save(error)) {
        danmaku->storeSecret();
        return true;
    }

    // What the program uses stays what the file holds.
    config->user_name = name;
    config->player_pot_path = pot;
    config->player_vlc_path = vlc;
    config->idm_path = idm;
    config->showClosingWarning = closingWarning;
    config->play_sound = playSound;
    config->checkUpdate = checkUpdate;
    config->record_history = recordHistory;
    config->play_on = playOn;
    config->check_follows = checkFollows;
    config->check_rule_updates = checkRuleUpdates;
    config->rules_repository = rulesRepository;
    config->cut_ads = cutAds;
    config->cut_ads_all_sources = cutAdsAllSources;
    config->use_anime_db = useAnimeDb;
    danmakuFields() = danmakuBefore;
    return false;
}

void SettingForm::_finish() {
    QString error;
    if (!save(&error)) {
        emit saveFailed(QStringLiteral("设置未能保存：%1").arg(error));
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("设置未能保存，窗口中的修改仍然保留。\n%1").arg(error));
        return;
    }
    close();
    emit settingsSaved();
}

void SettingForm::_openDownloadPage() {
    const QString link = R::string::DOWNLOAD_LINK();
    if (!QDesktopServices::openUrl(QUrl(link)))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("无法在浏览器中打开下载页面：%1").arg(link));
}

void SettingForm::_openRuleTest() {
    emit ruleTestRequested();
}

void SettingForm::choose(QLabel* label, const QString& title, const QString& kind) {
    const QString path = chooseProgram(this, title, kind);
    if (!path.isEmpty())
        label->setText(path);
}

void SettingForm::_choosePlayer() {
    choose(settingForm->lblPlayer, QStringLiteral("选择播放器"), QStringLiteral("播放器"));
}

void SettingForm::_choosePlayer2() {
    choose(settingForm->lblPlayer2, QStringLiteral("选择播放器"), QStringLiteral("播放器"));
}

void SettingForm::_chooseIDM() {
    choose(settingForm->lblIDM, QStringLiteral("选择下载器"), QStringLiteral("下载器"));
}

void SettingForm::test(const QString& program) {
    // The path as it shows, blanks included; success and failure alike stay unreported.
    Worker::start(QStringLiteral("测试"), [program] {
        qint64 pid = 0;
        QString error;
        if (!ChildProcess::start(program, {}, &pid, &error)) {
            qCDebug(lcWorker).noquote() << "test of" << program << "did not start:" << error;
            return;
        }
        ChildProcess::waitForEnd(pid, CancelToken::current());
    });
}

void SettingForm::_testPlayer() {
    test(settingForm->lblPlayer->text());
}

void SettingForm::_testPlayer2() {
    test(settingForm->lblPlayer2->text());
}

void SettingForm::_testIDM() {
    test(settingForm->lblIDM->text());
}
