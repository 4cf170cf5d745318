#pragma once

#include "base/NetContext.h"

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class AboutForm;
class BatchDownloadForm;
class QPushButton;
class Configuration;
class FollowForm;
class HistoryForm;
class LogsForm;
class RuleRepositoryForm;
class RuleTestForm;
class SettingForm;
class UpdateForm;
class _MainForm;

// The main window. Its construction order is the frame the other pieces hook into.
class MainForm : public QWidget {
    Q_OBJECT
public:
    // net: the addresses and request limits every request of the window uses.
    explicit MainForm(const NetContext& net, QWidget* parent = nullptr);
    ~MainForm() override;

    // Asks for confirmation where needed, then ends the process.
    void closeApp();
    // Ends the process at once with exit code 0: nothing is closed, awaited or saved.
    static void _closeApp();
    // Toggles between maximised and restored.
    void _maxSize();
    // The strip at the top by which the window is dragged.
    static bool inMovingArea(const QPoint& point) { return point.y() >= 0 && point.y() <= 55; }

    static constexpr int SHADOW_WIDTH = 8;

    Configuration* config = nullptr;
    _MainForm* mainForm = nullptr;
    // The newest batch window; older ones go when it opens (see BatchDownloadForm::retire).
    QPointer<BatchDownloadForm> batchDownloadForm;

    // How closeApp ends the process; a test puts a recorder here.
    std::function<void()> exitProcess = &MainForm::_closeApp;

    bool isMaxing = false;
    std::optional<QSize> maxSize;
    QSize lastSize;
    QPoint lastPos;

    // Opens a freshly loaded settings window; an older one goes, with its unfinished edits.
    void showSetting();
    // Shows the notice that another version is out.
    void _updateVersion();
    void showUpdateLogs();
    void showAbout();
    // Opens a fresh history window; an older one goes.
    void showHistory();
    void showFollows();
    // The "规则测试" window, asked for from the settings window; made on first use.
    void showRuleTest();
    // The "规则仓库" window for address (empty: the endpoints file's repository); kept while it
    // shows the same address, so that its downloads go on when it is asked for again.
    void showRuleRepository(const QString& address = QString());

    // The newest window of each kind; opening another destroys the one kept before.
    std::unique_ptr<SettingForm> settingForm;
    std::unique_ptr<UpdateForm> updateForm;
    std::unique_ptr<LogsForm> logsForm;
    std::unique_ptr<AboutForm> aboutForm;
    std::unique_ptr<HistoryForm> historyForm;
    std::unique_ptr<FollowForm> followForm;
    std::unique_ptr<RuleTestForm> ruleTest;
    std::unique_ptr<RuleRepositoryForm> ruleRepository;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A button of the layout, by its object name.
    QPushButton* button(const char* name) const;
    void initAppearance();
    void initFunc();
    void drawShadow(QPainter& painter);
    // Shows one close dialog modally; true when the user chose Yes.
    bool confirmClose(bool grabbing);
    // A close dialog is up: a further close request (the window system may repeat one) waits for it.
    bool m_askingToClose = false;

    bool _isTracking = false;
    std::optional<QPoint> _startPos;
    // The first maximise went to the window system, whose answer may come after the call returns.
    bool m_maxSizeFromSystem = false;
    // The shadow tiles, in drawing order; a missing file leaves a null pixmap that draws nothing.
    std::array<QPixmap, 8> m_shadowTiles;
    void _batchDownload();
    void firstRun();
};
