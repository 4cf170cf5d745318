#include "settings/InitDialog.h"

#include "base/Configuration.h"
#include "settings/ProgramChooser.h"
#include "base/RestartProgram.h"
#include "player/FoundPlayer.h"

#include <QIcon>
#include <QMessageBox>
#include <exception>
#include <optional>

namespace {

// "无" is the label's text while nothing was chosen; anything else is the path as chosen.
std::optional<QString> chosen(const QLabel* label) {
    const QString text = label->text();
    if (text == QStringLiteral("无"))
        return std::nullopt;
    return text;
}

} // namespace

InitDialog::InitDialog(QWidget* parent)
    : QDialog(parent), initForm(std::make_unique<Ui_initDialog>()), restart(restart_program) {
    config = Configuration::getInstance();
    initForm->setupUi(this);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    connect(initForm->btnFinished, &QPushButton::clicked, this, &InitDialog::_finished);
    connect(initForm->btnChoosePlayer, &QToolButton::clicked, this, &InitDialog::_choosePlayer);
    connect(initForm->btnChooseIDM, &QToolButton::clicked, this, &InitDialog::_chooseIDM);
    // An installed mpv is offered as it stands; finishing saves it like a chosen one.
    const QString found = FoundPlayer::orMain(config->player_pot_path);
    if (!found.isEmpty())
        initForm->lblPlayer->setText(found);
}

InitDialog::~InitDialog() = default;

void InitDialog::_choosePlayer() {
    const QString path = chooseProgram(this, QStringLiteral("选择播放器"), QStringLiteral("播放器"));
    if (!path.isEmpty())
        initForm->lblPlayer->setText(path);
}

void InitDialog::_chooseIDM() {
    const QString path = chooseProgram(this, QStringLiteral("选择下载器"), QStringLiteral("下载器"));
    if (!path.isEmpty())
        initForm->lblIDM->setText(path);
}

void InitDialog::_finished() {
    QString name = initForm->txtUserName->text().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Master");

    const QString oldName = config->user_name;
    const std::optional<QString> oldPot = config->player_pot_path;
    const std::optional<QString> oldIdm = config->idm_path;
    const std::optional<QString> oldVlc = config->player_vlc_path;
    config->user_name = name;
    config->player_pot_path = chosen(initForm->lblPlayer);
    // The dialog asks for no backup player: an installed VLC is taken as it.
    if (FoundPlayer::unset(config->player_vlc_path) && !FoundPlayer::backup().isEmpty())
        config->player_vlc_path = FoundPlayer::backup();
    config->idm_path = chosen(initForm->lblIDM);
    config->first_open = false;

    QString error;
    if (!config->save(&error)) {
        // Not restarting: the new run would only ask again. Nothing counts as answered yet.
        config->user_name = oldName;
        config->player_pot_path = oldPot;
        config->player_vlc_path = oldVlc;
        config->idm_path = oldIdm;
        config->first_open = true;
        emit saveFailed(QStringLiteral("设置未能保存：%1").arg(error));
        QMessageBox::warning(this, windowTitle(), QStringLiteral("设置未能保存，请重试。\n%1").arg(error));
        return;
    }

    std::optional<QString> reason;
    try {
        restart();
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        reason = QStringLiteral("未知错误");
    }
    // The answers are saved: when no new run could be started, this one goes on with them.
    if (reason)
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("重启失败：%1\n设置已保存，程序将以新的设置继续运行。").arg(*reason));
    accept();
}
