#pragma once

#include <QGroupBox>
#include <QPointer>

class BangumiAccountController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The settings' "Bangumi 账号": the personal token (shown as dots), 验证 that asks the database who
// it belongs to and keeps it, 退出 that forgets it, and the switch "同步观看进度". Each acts at once,
// not on 完成: a token is kept only once the database knows it.
class BangumiAccountGroup : public QGroupBox {
    Q_OBJECT
public:
    static inline const QString kTokenPage = QStringLiteral("https://next.bgm.tv/demo/access-token");
    static constexpr int kHeight = 132;

    BangumiAccountGroup(BangumiAccountController* controller, QWidget* parent = nullptr);

    // Adds the group below what form holds, the form growing by its height.
    static BangumiAccountGroup* addTo(QWidget* form, BangumiAccountController* controller);

    QLineEdit* token = nullptr;
    QPushButton* btnVerify = nullptr;
    QPushButton* btnSignOut = nullptr;
    QLabel* status = nullptr;
    QCheckBox* checkSync = nullptr;

private:
    void showState();
    QPointer<BangumiAccountController> m_controller;
};
