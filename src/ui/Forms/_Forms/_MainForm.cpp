#include "Forms/_Forms/_MainForm.h"

#include "ConsoleLog.h"
#include "Failure.h"
#include "Utils/CrawlInterfaces/CrawlImpl_01.h"
#include "Widgets/SearchBarWidget.h"

#include <QScrollBar>
#include <QTime>

_MainForm::_MainForm(QObject* parent) : QObject(parent) {}

_MainForm::~_MainForm() {
    // Workers write into this object; their requests carry time limits, so waiting ends.
    for (const QPointer<QThread>& t : {thread_search, thread_detail, thread_getAllLinks, thread_getUpdates})
        if (t)
            t->wait();
}

void _MainForm::init() {
    txtSearchword = new SearchBarWidget(widget_2);
    gridSearchBar->addWidget(txtSearchword, 0, 0);
    initVars();
    welcome();
    do_connect();
    func();
}

void _MainForm::initVars() {
    crawlImpl = std::make_shared<CrawlImpl_01>();
    searchFinish = new SearchFinish(this);
    detailFinish = new DetailFinish(this);
    updateSignal = new UpdateSignal(this);
}

void _MainForm::welcome() {}

void _MainForm::do_connect() {
    connect(btnSearch, &QPushButton::clicked, this, &_MainForm::search);
    connect(searchFinish, &SearchFinish::signal, this, &_MainForm::_searchFinished);
}

void _MainForm::func() {}

QPointer<QThread> _MainForm::startWorker(std::function<void()> job, const QString& name) {
    QThread* t = QThread::create(std::move(job));
    t->setObjectName(name);
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
    return t;
}

void _MainForm::appendEntry(QPlainTextEdit* console, const QString& entry) {
    console->appendPlainText(entry);
    QTextCursor cursor = console->textCursor();
    cursor.movePosition(QTextCursor::End);
    console->setTextCursor(cursor);
}

void _MainForm::log(const QString& msg) {
    const QString entry = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + msg.trimmed();
    qCInfo(lcConsole1).noquote() << entry;
    if (QThread::currentThread() == thread())
        appendEntry(console1, entry);
    else
        QMetaObject::invokeMethod(this, [this, entry] { appendEntry(console1, entry); }, Qt::QueuedConnection);
}

void _MainForm::log_secondary(const QVariant& msg) {
    const QString entry =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + msg.toString().trimmed();
    qCInfo(lcConsole2).noquote() << entry;
    if (QThread::currentThread() == thread())
        appendEntry(console2, entry);
    else
        QMetaObject::invokeMethod(this, [this, entry] { appendEntry(console2, entry); }, Qt::QueuedConnection);
}

LogSink _MainForm::consoleSink() {
    return [this](const QString& msg) { log_secondary(msg); };
}

void _MainForm::search() {
    if (isRunning(thread_search)) {
        log(QStringLiteral("正在搜索中！请稍后再试！"));
        return;
    }
    if (isRunning(thread_detail)) {
        log(QStringLiteral("正在获取详情中！请稍后再试！"));
        return;
    }
    while (QLayoutItem* first = grid->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    searchword = txtSearchword->text().trimmed();
    stackedWidget->setCurrentIndex(1);
    log(QStringLiteral("正在搜索：「") + searchword + QStringLiteral("」"));
    log(QStringLiteral("..."));
    // The worker keeps the adapter it started with, even if the interface changes meanwhile.
    const std::shared_ptr<CrawlUtil> adapter = crawlImpl;
    const QString word = searchword;
    thread_search = startWorker([this, adapter, word] { _search(adapter, word); }, QStringLiteral("搜索"));
}

void _MainForm::_search(const std::shared_ptr<CrawlUtil>& adapter, const QString& word) {
    try {
        const QString text = adapter->search(word);
        const QByteArray utf8 = text.toUtf8();
        const nlohmann::json json = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd());
        QList<SearchItem> items = adapter->parseSearchResult(json);
        searchResult = std::move(items);
        emit searchFinish->signal();
        return;
    } catch (const Failure& e) {
        qCWarning(lcWorker).noquote() << "search failed:" << e.message();
    } catch (const std::exception& e) {
        qCWarning(lcWorker).noquote() << "search failed:" << e.what();
    } catch (...) {
        qCWarning(lcWorker) << "search failed";
    }
    log(QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！"));
}

void _MainForm::_searchFinished() {
    log(QStringLiteral("「") + searchword + QStringLiteral("」搜索完成！共%1项结果.").arg(searchResult.size()));
    if (searchResult.isEmpty()) {
        stackedWidget->setCurrentIndex(3);
        return;
    }
}
