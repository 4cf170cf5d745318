#include "Forms/_Forms/_MainForm.h"

#include "Configuration.h"
#include "ConsoleLog.h"
#include "Failure.h"
#include "Utils/CrawlInterfaces/CrawlImpl_01.h"
#include "R.h"
#include "Utils/VideoUtil.h"
#include "WebUtil.h"
#include "Widgets/ItemWidget.h"
#include "Widgets/SearchBarWidget.h"
#include "Widgets/_Widgets/EpisodeButton.h"

#include <QScrollBar>
#include <QTime>

_MainForm::_MainForm(QObject* parent) : QObject(parent) {}

_MainForm::~_MainForm() {
    // Workers write into this object; their requests carry time limits, so waiting ends.
    QList<QPointer<QThread>> all = playWorkers;
    all << thread_search << thread_detail << thread_getAllLinks << thread_getUpdates << supersededDetails;
    for (const QPointer<QThread>& t : all)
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
    config = Configuration::getInstance();
    crawlImpl = std::make_shared<CrawlImpl_01>();
    searchFinish = new SearchFinish(this);
    detailFinish = new DetailFinish(this);
    updateSignal = new UpdateSignal(this);
}

void _MainForm::welcome() {
    log(R::string::WELCOME);
    log_secondary(QStringLiteral("请搜索！"));
    if (!config->loadWarning().isEmpty())
        log_secondary(config->loadWarning());
}

void _MainForm::do_connect() {
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &_MainForm::pageChanged);
    connect(btnSearch, &QPushButton::clicked, this, &_MainForm::search);
    connect(searchFinish, &SearchFinish::signal, this, &_MainForm::_searchFinished);
    connect(detailFinish, &DetailFinish::signal, this, &_MainForm::_detailFinish);
    connect(btnBack, &QPushButton::clicked, this, &_MainForm::back);
    connect(btnNext, &QPushButton::clicked, this, &_MainForm::playNext);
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
    int row = 0;
    int column = 0;
    for (const SearchItem& item : qAsConst(searchResult)) {
        auto* card = new ItemWidget(item);
        connect(card->itemWidgetMouseRelease, &ItemWidgetMouseRelease::signal, this, [this, item] { detail(item); });
        grid->addWidget(card, row, column);
        if (++column == 4) {
            column = 0;
            ++row;
        }
    }
}

void _MainForm::detail(const SearchItem& item) {
    currentEName = item.title;
    stackedWidget->setCurrentIndex(2);
    while (QLayoutItem* first = gridBtns->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    log_secondary(QStringLiteral("正在访问「") + item.title + QStringLiteral("」"));
    log_secondary(QStringLiteral("正在获取详情信息"));
    log_secondary(QStringLiteral("..."));
    auto show = [](QLabel* label, const QString& value) {
        label->setText(value.trimmed() == R::string::NONE ? QStringLiteral("暂无") : value);
    };
    show(lblTitle, item.title);
    show(lblTime, item.time);
    show(lblArea, item.area);
    show(lblStars, item.stars);
    setLabelImg(lblCover, item.cover);

    if (thread_detail)
        supersededDetails.append(thread_detail);
    const quint64 generation = ++detailGeneration;
    const std::shared_ptr<CrawlUtil> adapter = crawlImpl;
    const QString url = item.url;
    thread_detail = startWorker([this, adapter, url, generation] { _detail(adapter, url, generation); },
                                QStringLiteral("详情"));
}

void _MainForm::_detail(const std::shared_ptr<CrawlUtil>& adapter, const QString& url, quint64 generation) {
    EpisodeTable table;
    try {
        table = adapter->detail(consoleSink(), url);
    } catch (const std::exception& e) {
        qCWarning(lcWorker).noquote() << "episode list failed:" << e.what();
        return;
    } catch (...) {
        qCWarning(lcWorker) << "episode list failed";
        return;
    }
    // A table from a request that a newer click superseded is dropped, so the list never shows two
    // series and the count line never names the wrong one.
    QMetaObject::invokeMethod(
        this,
        [this, table, generation] {
            if (generation != detailGeneration)
                return;
            detailResult = table;
            emit detailFinish->signal();
        },
        Qt::QueuedConnection);
}

void _MainForm::_detailFinish() {
    if (detailResult.isEmpty())
        return;
    log_secondary(QStringLiteral("番剧获取完毕!"));
    log_secondary(QStringLiteral("「") + currentEName + QStringLiteral("」 总集数：") + QString::number(detailResult.size()));
    int row = 0;
    int column = 0;
    for (int n = 1; n <= detailResult.size(); ++n) {
        const QString name = detailResult.value(n).first;
        const QString link = detailResult.value(n).second;
        auto* button = new EpisodeButton(name);
        connect(button, &QPushButton::clicked, this, [this, name, link] { play(name, link); });
        button->setFixedSize(120, 35);
        gridBtns->addWidget(button, row, column);
        if (++column == 7) {
            column = 0;
            ++row;
        }
    }
    btnGetAllLinks->setEnabled(true);
}

void _MainForm::pageChanged() {
    btnGetAllLinks->setEnabled(false);
    btnNext->setEnabled(false);
    lblLastPlayEpisodeNum->setText(QStringLiteral("第0集"));
    lblLastPlayEpisodeName->setText(QStringLiteral("无"));
}

void _MainForm::back() {
    const int index = stackedWidget->currentIndex();
    if (index == 0)
        return;
    stackedWidget->setCurrentIndex(index == 3 ? 0 : index - 1);
}

void _MainForm::play(const QString& name, const QString& link) {
    lblLastPlayEpisodeName->setText(currentEName);
    lblLastPlayEpisodeNum->setText(name);
    btnNext->setEnabled(true);
    if (link.right(5).toLower() == QLatin1String(".html")) {
        log_secondary(QStringLiteral("非常抱歉！可能此接口不适合这部番剧><"));
        log_secondary(QStringLiteral("可以尝试在抓取里的链接播放，或着切换搜索接口！"));
        return;
    }
    log_secondary(QStringLiteral("正在播放：") + name);
    // Resolution may wait on the network, so it runs on a worker; the players are read now, on the
    // GUI thread, where the settings live.
    const std::shared_ptr<CrawlUtil> adapter = crawlImpl;
    const std::optional<QString> pot = config->player_pot_path;
    const std::optional<QString> vlc = config->player_vlc_path;
    playWorkers.removeAll(QPointer<QThread>());
    playWorkers.append(startWorker([this, adapter, link, pot, vlc] { _resolveAndPlay(adapter, link, pot, vlc); },
                                   QStringLiteral("解析")));
}

void _MainForm::_resolveAndPlay(const std::shared_ptr<CrawlUtil>& adapter, const QString& link,
                                const std::optional<QString>& potPath, const std::optional<QString>& vlcPath) {
    QString address;
    try {
        address = adapter->getVideoUrl(link);
    } catch (const std::exception& e) {
        qCWarning(lcWorker).noquote() << "video address failed:" << e.what();
        log_secondary(QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！"));
        return;
    } catch (...) {
        log_secondary(QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！"));
        return;
    }
    log_secondary(QStringLiteral("真实视频播放链接：") + address);
    VideoUtil::play(address, potPath, vlcPath, consoleSink());
}

void _MainForm::playNext() {
    const int count = detailResult.size();
    if (count == 0)
        return;
    const QString current = lblLastPlayEpisodeNum->text();
    int n = 1;
    for (int i = 1; i <= count; ++i) {
        if (detailResult.value(i).first == current) {
            n = i + 1;
            break;
        }
    }
    if (n > count)
        --n;
    play(detailResult.value(n).first, detailResult.value(n).second);
}
