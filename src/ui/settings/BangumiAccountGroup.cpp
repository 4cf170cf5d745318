#include "settings/BangumiAccountGroup.h"

#include "animedb/BangumiAccountController.h"
#include "base/Configuration.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

BangumiAccountGroup::BangumiAccountGroup(BangumiAccountController* controller, QWidget* parent)
    : QGroupBox(QStringLiteral("Bangumi 账号"), parent), m_controller(controller) {
    setObjectName(QStringLiteral("groupBangumiAccount"));
    token = new QLineEdit(this);
    token->setObjectName(QStringLiteral("txtBangumiToken"));
    token->setEchoMode(QLineEdit::Password);
    token->setPlaceholderText(QStringLiteral("个人令牌"));
    token->setToolTip(
        QStringLiteral("在 %1 生成个人令牌，粘贴到这里后点“验证”。令牌保存在系统密钥环中").arg(kTokenPage));
    auto* where = new QLabel(QStringLiteral("令牌在 <a href=\"%1\">%1</a> 生成").arg(kTokenPage), this);
    where->setOpenExternalLinks(true);
    where->setWordWrap(true);
    btnVerify = new QPushButton(QStringLiteral("验证"), this);
    btnVerify->setObjectName(QStringLiteral("btnBangumiVerify"));
    btnSignOut = new QPushButton(QStringLiteral("退出"), this);
    btnSignOut->setObjectName(QStringLiteral("btnBangumiSignOut"));
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("lblBangumiStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    checkSync = new QCheckBox(QStringLiteral("同步观看进度"), this);
    checkSync->setObjectName(QStringLiteral("checkSyncBangumi"));
    checkSync->setToolTip(QStringLiteral("看完一集时，在 Bangumi 上把它标为看过"));
    checkSync->setChecked(Configuration::getInstance()->sync_bangumi_progress);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setVerticalSpacing(3);
    layout->addWidget(token, 0, 0);
    layout->addWidget(btnVerify, 0, 1);
    layout->addWidget(btnSignOut, 0, 2);
    layout->addWidget(where, 1, 0, 1, 3);
    layout->addWidget(status, 2, 0, 1, 3);
    layout->addWidget(checkSync, 3, 0, 1, 3);

    connect(btnVerify, &QPushButton::clicked, this, [this] {
        if (!m_controller)
            return;
        btnVerify->setEnabled(false);
        status->setText(QStringLiteral("正在验证……"));
        m_controller->verify(token->text(), [this](bool ok, const QString& line) {
            btnVerify->setEnabled(true);
            status->setText(ok ? line : QStringLiteral("未登录：") + line);
            if (ok)
                token->clear();
        });
    });
    connect(btnSignOut, &QPushButton::clicked, this, [this] {
        if (!m_controller)
            return;
        token->clear();
        m_controller->signOut([this](bool forgotten) {
            status->setText(forgotten ? QStringLiteral("已退出，令牌已删除")
                                      : QStringLiteral("已退出，但令牌未能删除"));
        });
    });
    connect(checkSync, &QCheckBox::toggled, this, [this](bool on) {
        Configuration* config = Configuration::getInstance();
        config->sync_bangumi_progress = on;
        QString error;
        if (!config->save(&error))
            status->setText(QStringLiteral("设置未能保存：") + error);
        if (m_controller)
            m_controller->applySetting();
    });
    if (m_controller)
        connect(m_controller, &BangumiAccountController::signedIn, this,
                [this](const QString& nickname) { status->setText(QStringLiteral("已登录：") + nickname); });
    showState();
}

void BangumiAccountGroup::showState() {
    if (!m_controller)
        status->setText(QStringLiteral("未登录"));
    else if (m_controller->user())
        status->setText(QStringLiteral("已登录：") + m_controller->user()->nickname);
    else
        status->setText(m_controller->hasToken() ? QStringLiteral("已保存令牌") : QStringLiteral("未登录"));
}

BangumiAccountGroup* BangumiAccountGroup::addTo(QWidget* form, BangumiAccountController* controller) {
    const int top = form->maximumHeight();
    auto* group = new BangumiAccountGroup(controller, form);
    group->setGeometry(10, top - 4, form->maximumWidth() - 20, kHeight);
    const int grown = kHeight + 4;
    form->setMinimumHeight(form->minimumHeight() + grown);
    form->setMaximumHeight(top + grown);
    form->resize(form->width(), top + grown);
    return group;
}
