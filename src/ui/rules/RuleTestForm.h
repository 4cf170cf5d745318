#pragma once

#include "base/NetContext.h"
#include "jobs/CancelToken.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>

class HandBack;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The "规则测试" window: runs a rule against its site with one search word and shows every step,
// saving nothing; "导入规则" keeps the rule in the user's rules folder after checking it.
class RuleTestForm : public QWidget {
    Q_OBJECT
public:
    // resolverPath: see MediaFinder; rulesFolder: where an imported rule goes.
    RuleTestForm(const NetContext& net, const QString& resolverPath, const QString& rulesFolder,
                 QWidget* parent = nullptr);
    ~RuleTestForm() override;

    // The longest line of the step view; site texts within a line are shorter still.
    static constexpr int kLineChars = 600;
    // The longest line of a chosen file put into the rule box.
    static constexpr int kLongestLine = 16384;
    // Episode names listed per road.
    static constexpr int kEpisodesShown = 3;

    QPlainTextEdit* txtRule = nullptr;
    QLineEdit* txtWord = nullptr;
    QPushButton* btnChooseFile = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnImport = nullptr;
    QPlainTextEdit* txtSteps = nullptr;

    // True while a test runs.
    bool running() const { return m_running; }
    // The step view's lines.
    QStringList steps() const;

signals:
    // A rule was saved in the rules folder (new, or replacing an older version of its name).
    void ruleImported(const Rule& rule);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start();
    void chooseFile();
    void importRule();
    void finish(quint64 run);
    void showLine(const QString& line);

    NetContext m_net;
    QString m_resolverPath;
    QString m_rulesFolder;
    std::shared_ptr<HandBack> m_back;
    CancelToken m_token;
    quint64 m_run = 0;
    bool m_running = false;
};
