#pragma once

#include "rules/Rule.h"
#include "ui_settingForm.h"

#include <QWidget>
#include <memory>

class Configuration;
class MainForm;
class RuleTestForm;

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
    // The "规则测试" window, made on first use.
    std::unique_ptr<RuleTestForm> ruleTest;

signals:
    // 完成 saved the settings and closed the window; the main window shows what changed.
    void settingsSaved();
    // A rule was imported from the rule tester; the main window lists it at once.
    void ruleImported(const Rule& rule);

private:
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
