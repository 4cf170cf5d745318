#pragma once

#include <QGroupBox>

class Configuration;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The settings window's "弹幕" group: the switch, the user's AppId and AppSecret of the comment
// service, and how the comments are drawn. The AppSecret goes to the secret store, never to the
// settings file; the field stays empty and says whether one is kept.
class DanmakuSettingsGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit DanmakuSettingsGroup(QWidget* parent = nullptr);

    void load(const Configuration& config);
    void apply(Configuration& config) const;
    // After the settings were saved: a typed secret is kept, or a cleared one forgotten.
    void storeSecret();

    QCheckBox* enabled = nullptr;
    QLineEdit* appId = nullptr;
    QLineEdit* appSecret = nullptr;
    QPushButton* forgetSecret = nullptr;
    QSpinBox* fontSize = nullptr;
    QSpinBox* opacity = nullptr;
    QComboBox* area = nullptr;
    QPlainTextEdit* blocked = nullptr;

private:
    void showKept(bool kept);
    bool m_forget = false;
};
