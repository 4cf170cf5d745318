#include "settings/DanmakuSettingsGroup.h"

#include "base/Configuration.h"
#include "base/SecretStore.h"
#include "playback/DanmakuHandOver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

namespace {
constexpr int kMaxBlockedLines = 500;
const int kAreas[] = {100, 50, 25};
} // namespace

DanmakuSettingsGroup::DanmakuSettingsGroup(QWidget* parent) : QGroupBox(QStringLiteral("弹幕"), parent) {
    setObjectName(QStringLiteral("groupDanmaku"));
    auto* form = new QFormLayout(this);
    enabled = new QCheckBox(QStringLiteral("显示弹幕"), this);
    enabled->setObjectName(QStringLiteral("checkDanmaku"));
    enabled->setToolTip(QStringLiteral("播放时把弹弹play 的弹幕作为字幕轨交给 mpv 或 VLC"));
    form->addRow(enabled);
    appId = new QLineEdit(this);
    appId->setObjectName(QStringLiteral("txtDanmakuAppId"));
    appId->setPlaceholderText(QStringLiteral("弹弹play 开放平台的 AppId"));
    form->addRow(QStringLiteral("AppId"), appId);
    appSecret = new QLineEdit(this);
    appSecret->setObjectName(QStringLiteral("txtDanmakuAppSecret"));
    appSecret->setEchoMode(QLineEdit::Password);
    forgetSecret = new QPushButton(QStringLiteral("清除"), this);
    forgetSecret->setObjectName(QStringLiteral("btnForgetDanmakuSecret"));
    forgetSecret->setToolTip(QStringLiteral("保存设置时删除已保存的 AppSecret"));
    auto* secretRow = new QHBoxLayout;
    secretRow->addWidget(appSecret, 1);
    secretRow->addWidget(forgetSecret);
    form->addRow(QStringLiteral("AppSecret"), secretRow);
    fontSize = new QSpinBox(this);
    fontSize->setObjectName(QStringLiteral("spinDanmakuFontSize"));
    fontSize->setRange(12, 120);
    form->addRow(QStringLiteral("字号"), fontSize);
    opacity = new QSpinBox(this);
    opacity->setObjectName(QStringLiteral("spinDanmakuOpacity"));
    opacity->setRange(10, 100);
    opacity->setSuffix(QStringLiteral(" %"));
    form->addRow(QStringLiteral("不透明度"), opacity);
    area = new QComboBox(this);
    area->setObjectName(QStringLiteral("comboDanmakuArea"));
    area->addItems({QStringLiteral("全屏"), QStringLiteral("半屏"), QStringLiteral("四分之一屏")});
    form->addRow(QStringLiteral("弹幕区域"), area);
    blocked = new QPlainTextEdit(this);
    blocked->setObjectName(QStringLiteral("txtDanmakuBlocked"));
    blocked->setMaximumBlockCount(kMaxBlockedLines);
    blocked->setPlaceholderText(QStringLiteral("屏蔽词，每行一个"));
    form->addRow(QStringLiteral("屏蔽词"), blocked);
    connect(forgetSecret, &QPushButton::clicked, this, [this] {
        m_forget = true;
        appSecret->clear();
        showKept(false);
    });
    showKept(false);
    // Whether one is kept shows once the store has answered.
    SecretStore::read(DanmakuHandOver::secretKind(), this,
                      [this](const QString& secret) { showKept(!secret.isEmpty()); });
}

void DanmakuSettingsGroup::showKept(bool kept) {
    appSecret->setPlaceholderText(kept ? QStringLiteral("已保存（留空则不变）") : QStringLiteral("未保存"));
    forgetSecret->setEnabled(kept);
}

void DanmakuSettingsGroup::load(const Configuration& config) {
    enabled->setChecked(config.danmaku_enabled);
    appId->setText(config.danmaku_app_id);
    fontSize->setValue(config.danmaku_font_size);
    opacity->setValue(config.danmaku_opacity);
    area->setCurrentIndex(config.danmaku_area <= 25 ? 2 : config.danmaku_area <= 50 ? 1 : 0);
    blocked->setPlainText(config.danmaku_blocked_words);
}

void DanmakuSettingsGroup::apply(Configuration& config) const {
    config.danmaku_enabled = enabled->isChecked();
    config.danmaku_app_id = appId->text().trimmed();
    config.danmaku_font_size = fontSize->value();
    config.danmaku_opacity = opacity->value();
    config.danmaku_area = kAreas[qBound(0, area->currentIndex(), 2)];
    QStringList words;
    for (const QString& line : blocked->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            words << line.trimmed();
    config.danmaku_blocked_words = words.join(QLatin1Char('\n'));
}

void DanmakuSettingsGroup::storeSecret() {
    const QString secret = appSecret->text().trimmed();
    if (!secret.isEmpty()) {
        QPointer<DanmakuSettingsGroup> self(this);
        SecretStore::write(DanmakuHandOver::secretKind(), secret, this, [self](bool ok, bool) {
            if (self && ok)
                self->showKept(true);
        });
        appSecret->clear();
        m_forget = false;
    } else if (m_forget) {
        SecretStore::forget(DanmakuHandOver::secretKind(), this);
        m_forget = false;
    }
}
