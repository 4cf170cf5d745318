#pragma once

#include "ui_settingForm.h"

#include <QWidget>
#include <memory>
#include <tuple>

class Configuration;
class DanmakuSettingsGroup;
class MainForm;

// The settings window: a top-level, non-modal window whose edits reach the store on 完成.
class SettingForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingForm(MainForm* parent);
    ~SettingForm() override;

    // Puts every setting into its widget.
    void loadConfig();
    // Copies the widgets into the store and writes it. On failure the store keeps its earlier values
    // (as in the file), the widgets keep the edits and *error says why.
    bool save(QString* error = nullptr);

    MainForm* parent = nullptr;
    std::unique_ptr<Ui_settingForm> settingForm;
    Configuration* config = nullptr;
    DanmakuSettingsGroup* danmaku = nullptr;

signals:
    // 完成 saved the settings and closed the window; the main window shows what changed.
    void settingsSaved();
    // "规则测试": the main window opens the rule tester, which needs what only it has.
    void ruleTestRequested();
    // "规则仓库": the main window opens the rule repository window.
    void ruleRepositoryRequested();
    // 完成 could not save: one line for the console, the reason in it.
    void saveFailed(const QString& line);

private:
    // The comments' settings, as one value to keep and put back.
    std::tuple<bool&, QString&, int&, int&, int&, QString&> danmakuFields();
    void _choosePlayer();
    void _choosePlayer2();
    void _chooseIDM();
    void _testPlayer();
    void _testPlayer2();
    void _testIDM();
    void _finish();
    void _openDownloadPage();
    void _openRuleTest();

    void choose(QLabel* label, const QString& title, const QString& kind);
    static void test(const QString& program);
};
