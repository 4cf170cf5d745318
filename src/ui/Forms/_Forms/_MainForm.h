#pragma once

#include "Signals.h"
#include "Utils/CrawlUtil.h"
#include "ui_mainForm.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>
#include <memory>
#include <optional>

class Configuration;
class SearchBarWidget;

// The browsing controller of the main window: owns the current adapter, the workers, the notifications
// and the two consoles, and reaches every widget through the generated layout.
class _MainForm : public QObject, public Ui_mainForm {
    Q_OBJECT
public:
    explicit _MainForm(QObject* parent = nullptr);
    ~_MainForm() override;

    void init();

    // Callable from any thread; a worker's entries reach the GUI thread queued, in call order.
    void log(const QString& msg);
    void log_secondary(const QVariant& msg);
    LogSink consoleSink();

    void search();
    void detail(const SearchItem& item);
    void pageChanged();
    void back();
    void play(const QString& name, const QString& link);
    void playNext();

    static bool isRunning(const QPointer<QThread>& handle) { return handle && handle->isRunning(); }

    Configuration* config = nullptr;
    SearchBarWidget* txtSearchword = nullptr;
    std::shared_ptr<CrawlUtil> crawlImpl;

    SearchFinish* searchFinish = nullptr;
    DetailFinish* detailFinish = nullptr;
    UpdateSignal* updateSignal = nullptr;

    QPointer<QThread> thread_search;
    QPointer<QThread> thread_detail;
    QPointer<QThread> thread_getAllLinks;
    QPointer<QThread> thread_getUpdates;

    QString searchword;
    QList<SearchItem> searchResult;

    QString currentEName;
    EpisodeTable detailResult;

private:
    void initVars();
    void welcome();
    void do_connect();
    void func();

    void _search(const std::shared_ptr<CrawlUtil>& adapter, const QString& word);
    void _searchFinished();
    void _detail(const std::shared_ptr<CrawlUtil>& adapter, const QString& url, quint64 generation);
    void _detailFinish();
    void _resolveAndPlay(const std::shared_ptr<CrawlUtil>& adapter, const QString& link,
                         const std::optional<QString>& potPath, const std::optional<QString>& vlcPath);

    void appendEntry(QPlainTextEdit* console, const QString& entry);
    // Starts a worker that deletes itself when done; the handle only watches it.
    QPointer<QThread> startWorker(std::function<void()> job, const QString& name);

    // Only the newest detail request may fill the episode list.
    quint64 detailGeneration = 0;
    // Link resolutions for playback; waited for when the controller goes away.
    QList<QPointer<QThread>> playWorkers;
    QList<QPointer<QThread>> supersededDetails;
};
