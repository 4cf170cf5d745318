#include "WindowHarness.h"
#include "CoverPainter.h"
#include "common/ImageLoader.h"
#include "LoopbackServer.h"
#include "SteadyClock.h"
#include "TestServer.h"
#include "common/WebUtil.h"
#include "base/CoverCache.h"
#include "net/HttpClient.h"

#include <QBuffer>
#include <QGridLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QMutex>
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return bytes;
}

QImage comparable(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// When each request reached the server, by the index in its path (/slow/<index>).
struct Arrivals {
    QMutex mutex;
    QList<QPair<double, int>> list; // milliseconds on a steady clock, index
};

} // namespace

class tst_ImageLoader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void imageArrivesScaled_data();
    void imageArrivesScaled();
    void nonImageBodySetsEmptyPixmap();
    void unreachableAddressChangesNothing();
    void destroyedLabelIsLeftAlone();
    void boundedTransfersStartInCallOrder();
    void newestRequestOfALabelWins();
    void exitWhileLoadsAreQueuedAndRunning();
    void cardsScrolledIntoViewGoFirst();
    void offScreenPicturesAreKeptCompressed();
    void secondLoadComesFromDisk();
    void unusableEntryIsFetchedAgain_data();
    void unusableEntryIsFetchedAgain();
    void unwritableCacheFolderMeansNoCache();

private:
    QString url(const QString& path) const { return m_server->baseUrl() + path; }
    // The cover the loader shows for url once it has arrived, on a fresh label.
    QImage loaded(const QString& url);
    ServedReply serve(const ServedRequest& req);

    std::unique_ptr<TestSupport::WorkingFolder> m_folder;
    QString m_cacheFolder; // a fresh one per test
    std::unique_ptr<LoopbackServer> m_server;
    QImage m_cover;
    QHash<QByteArray, QByteArray> m_bodies; // format -> encoded m_cover
    std::shared_ptr<Arrivals> m_arrivals = std::make_shared<Arrivals>();
    std::vector<std::unique_ptr<QLabel>> m_probeLabels;
};

namespace {
// Set in the child process of exitWhileLoadsAreQueuedAndRunning: the cover address pattern to load.
const char* const kExitProbe = "LUMORA_IMAGE_EXIT_PROBE";
// What the exit probe prints, with the time, as it leaves its test.
const char* const kLeavingMarker = "probe leaving at ";
} // namespace

ServedReply tst_ImageLoader::serve(const ServedRequest& req) {
    if (req.path.startsWith("/img/")) {
        ServedReply r = ServedReply::text(m_bodies.value(req.path.mid(5)), req.queryValue("type"));
        return r;
    }
    if (req.path == "/error")
        return ServedReply::notFound();
    if (req.path.startsWith("/slow/")) {
        const double now =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        {
            QMutexLocker lock(&m_arrivals->mutex);
            m_arrivals->list.append({now, req.path.mid(6).toInt()});
        }
        ServedReply r = ServedReply::text(m_bodies.value("png"), "image/png");
        r.delayMs = req.queryValue("ms").toInt();
        return r;
    }
    return ServedReply::notFound();
}

void tst_ImageLoader::initTestCase() {
    if (qEnvironmentVariableIsSet(kExitProbe)) {
        // Child mode: leave the program with downloads hanging and more queued behind them.
        const QString pattern = qEnvironmentVariable(kExitProbe);
        for (int i = 0; i < ImageLoader::maxTransfers() * 3; ++i) {
            m_probeLabels.push_back(std::make_unique<QLabel>());
            setLabelImg(m_probeLabels.back().get(), pattern.arg(i));
        }
        QTest::qWait(300);
        std::printf("%s%lld\n", kLeavingMarker, TestSupport::steadyMs());
        std::fflush(stdout);
        QSKIP("exit probe");
    }
    // No endpoints file, so the loader talks to the loopback server directly.
    m_folder = std::make_unique<TestSupport::WorkingFolder>();
    qputenv("no_proxy", "127.0.0.1");
    m_cover = QImage::fromData(CoverPainter::png(7, 120, 80));
    QVERIFY(!m_cover.isNull());
    for (const char* format : {"png", "jpg", "bmp"})
        m_bodies.insert(format, encode(m_cover, format));
    m_bodies.insert("other", CoverPainter::png(8, 60, 90));
    // The handler only reads m_bodies, filled before the server thread starts.
    m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(m_server->listen());
}

void tst_ImageLoader::init() {
    // Each test starts with nothing on disk, so that covers kept by an earlier one change no count.
    m_cacheFolder = m_folder->path() + QStringLiteral("/covers/%1-%2")
                                           .arg(QLatin1String(QTest::currentTestFunction()),
                                                QLatin1String(QTest::currentDataTag()));
    ImageLoader::instance()->setCacheFolder(m_cacheFolder);
}

void tst_ImageLoader::cleanup() {
    QVERIFY(ImageLoader::instance()->waitForDone(20000));
    QCoreApplication::processEvents();
    m_server->clearRequests();
    QMutexLocker lock(&m_arrivals->mutex);
    m_arrivals->list.clear();
}

void tst_ImageLoader::imageArrivesScaled_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    // The picture is recognised from its bytes, whatever the server calls it.
    QTest::newRow("png") << QStringLiteral("/img/png?type=image/png") << QByteArray("png");
    QTest::newRow("jpeg sent as html") << QStringLiteral("/img/jpg?type=text/html") << QByteArray("jpg");
    QTest::newRow("bmp without a type") << QStringLiteral("/img/bmp?type=") << QByteArray("bmp");
}

void tst_ImageLoader::imageArrivesScaled() {
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QLabel label;
    label.setFixedSize(190, 260);
    setLabelImg(&label, url(path));
    QVERIFY(label.pixmap(Qt::ReturnByValue).isNull()); // nothing is set before the event loop runs
    QTRY_VERIFY(!label.pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(label.hasScaledContents());
    // Scaled to the label on the worker, so the GUI thread never holds the source size.
    const QImage shown = comparable(label.pixmap(Qt::ReturnByValue).toImage());
    QCOMPARE(shown.size(), QSize(190, 260));
    const QImage expected = comparable(QImage::fromData(m_bodies.value(format)));
    for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.5, 0.5), QPointF(0.75, 0.6)}) {
        const QColor a = shown.pixelColor(int(at.x() * shown.width()), int(at.y() * shown.height()));
        const QColor b = expected.pixelColor(int(at.x() * expected.width()), int(at.y() * expected.height()));
        QVERIFY2(qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 60,
                 qPrintable(QStringLiteral("%1 vs %2").arg(a.name(), b.name())));
    }
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().value(0).method, QByteArray("GET"));
}

void tst_ImageLoader::nonImageBodySetsEmptyPixmap() {
    QLabel label;
    label.setPixmap(QPixmap::fromImage(m_cover)); // an empty picture replaces whatever was there
    setLabelImg(&label, url(QStringLiteral("/error")));
    QTRY_VERIFY(label.hasScaledContents());
    QVERIFY(label.pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(m_server->requests().size(), 1);
}

void tst_ImageLoader::unreachableAddressChangesNothing() {
    QLabel label;
    label.setPixmap(QPixmap::fromImage(m_cover));
    // Nothing listens on port 1; a port freed by the test could be taken by a test running beside it.
    setLabelImg(&label, QStringLiteral("http://127.0.0.1:1/cover.png"));
    QVERIFY(ImageLoader::instance()->waitForDone(20000));
    QCoreApplication::processEvents();
    QVERIFY(!label.hasScaledContents());
    QCOMPARE(comparable(label.pixmap(Qt::ReturnByValue).toImage()), comparable(m_cover));
}

void tst_ImageLoader::destroyedLabelIsLeftAlone() {
    const int bound = ImageLoader::maxTransfers();
    const QString slow = QStringLiteral("/slow/%1?ms=300");

    // Gone while its download runs: the late image is dropped.
    auto* early = new QLabel;
    setLabelImg(early, url(slow.arg(1000)));
    QTRY_COMPARE(m_server->requests().size(), 1);
    delete early;

    // Gone while still queued behind a full set of transfers: never requested at all.
    std::vector<std::unique_ptr<QLabel>> keepers;
    for (int i = 0; i < bound; ++i) {
        keepers.push_back(std::make_unique<QLabel>());
        setLabelImg(keepers.back().get(), url(slow.arg(i)));
    }
    auto* queued = new QLabel;
    setLabelImg(queued, url(slow.arg(2000)));
    delete queued;

    QVERIFY(ImageLoader::instance()->waitForDone(20000));
    QCoreApplication::processEvents();
    for (const auto& keeper : keepers)
        QVERIFY(ImageLoader::instance()->hasPicture(keeper.get()));
    for (const ServedRequest& r : m_server->requests())
        QVERIFY2(r.path != "/slow/2000", "a queued load for a destroyed label was still sent");
    QCOMPARE(m_server->requests().size(), bound + 1);
}

void tst_ImageLoader::boundedTransfersStartInCallOrder() {
    const int bound = ImageLoader::maxTransfers();
    const int count = bound * 2 + bound / 2;
    // Long enough that a wave's requests, passed one by one through the cover thread, arrive within it.
    const int delayMs = 1500;

    std::vector<std::unique_ptr<QLabel>> labels;
    for (int i = 0; i < count; ++i) {
        labels.push_back(std::make_unique<QLabel>());
        setLabelImg(labels.back().get(), url(QStringLiteral("/slow/%1?ms=%2").arg(i).arg(delayMs)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(labels.begin(), labels.end(),
                    [](const auto& l) { return ImageLoader::instance()->hasPicture(l.get()); }),
        30000);

    QList<QPair<double, int>> arrivals;
    {
        QMutexLocker lock(&m_arrivals->mutex);
        arrivals = m_arrivals->list;
    }
    std::sort(arrivals.begin(), arrivals.end());
    QCOMPARE(arrivals.size(), count);

    // No reply leaves the server before its delay has passed, so every request that arrived less than
    // the delay before another is still open when that one arrives.
    int peak = 0;
    for (int k = 0; k < count; ++k) {
        int open = 0;
        for (int j = 0; j <= k; ++j)
            if (arrivals[k].first - arrivals[j].first < delayMs * 0.9)
                ++open;
        peak = std::max(peak, open);
    }
    QVERIFY2(peak <= bound, qPrintable(QStringLiteral("%1 transfers at once").arg(peak)));
    QCOMPARE(peak, bound);

    // The first wave is exactly the first cards, and no request overtakes a whole wave.
    QList<int> firstWave;
    for (int p = 0; p < bound; ++p)
        firstWave << arrivals[p].second;
    std::sort(firstWave.begin(), firstWave.end());
    for (int p = 0; p < bound; ++p)
        QCOMPARE(firstWave[p], p);
    for (int p = 0; p < count; ++p)
        QVERIFY2(std::abs(arrivals[p].second - p) < bound,
                 qPrintable(QStringLiteral("card %1 started as number %2").arg(arrivals[p].second).arg(p)));
}

void tst_ImageLoader::newestRequestOfALabelWins() {
    // A detail page reloads its one cover label: a slow earlier picture must not replace the newer one.
    QLabel label;
    label.setFixedSize(60, 90); // the size of the newer picture, which then arrives unscaled
    setLabelImg(&label, url(QStringLiteral("/slow/1?ms=400")));
    QTRY_COMPARE(m_server->requests().size(), 1);
    setLabelImg(&label, url(QStringLiteral("/img/other?type=image/png")));
    QVERIFY(ImageLoader::instance()->waitForDone(20000));
    QCoreApplication::processEvents();
    QCOMPARE(comparable(label.pixmap(Qt::ReturnByValue).toImage()),
             comparable(QImage::fromData(m_bodies.value("other"))));
}

void tst_ImageLoader::exitWhileLoadsAreQueuedAndRunning() {
    // The server takes every request and never answers, so the child's transfers are still open when
    // it ends; it must neither wait out the HTTP stall limit nor trip a sanitizer on the way out.
    LoopbackServer silent([](const ServedRequest&) {
        ServedReply r;
        r.stall = true;
        return r;
    });
    QVERIFY(silent.listen());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kExitProbe), silent.baseUrl() + QStringLiteral("/cover/%1.png"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const qint64 endedAt = TestSupport::steadyMs();
    // From the moment the child leaves its test, so that a slow start on a busy machine does not count.
    const QByteArray out = child.readAllStandardOutput();
    const int marker = out.indexOf(kLeavingMarker);
    QVERIFY2(marker >= 0, out.constData());
    const qint64 tookMs =
        endedAt - out.mid(marker + int(qstrlen(kLeavingMarker))).split('\n').value(0).toLongLong();
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"), errors.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(tookMs < HttpOptions().stallSeconds * 1000 / 2,
             qPrintable(QStringLiteral("the child took %1 ms to end").arg(tookMs)));
    const int started = silent.requests().size();
    QVERIFY2(started > 0 && started <= ImageLoader::maxTransfers(),
             qPrintable(QStringLiteral("%1 requests reached the server").arg(started)));
}

namespace {
// A grid of cover-sized labels in a window-sized view, as on the results page.
struct CoverGrid {
    QScrollArea view;
    std::vector<QLabel*> labels;

    explicit CoverGrid(int count) {
        view.resize(800, 600);
        view.setWidgetResizable(true);
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        for (int i = 0; i < count; ++i) {
            auto* label = new QLabel;
            label->setFixedSize(190, 260);
            grid->addWidget(label, i / 4, i % 4);
            labels.push_back(label);
        }
        view.setWidget(page);
    }
    bool onScreen(const QLabel* label) const {
        const QRect shown(view.widget()->mapFrom(view.viewport(), QPoint(0, 0)), view.viewport()->size());
        return shown.intersects(label->geometry());
    }
    qint64 offScreenPixmapBytes() const {
        qint64 bytes = 0;
        for (const QLabel* label : labels)
            if (!onScreen(label) && !label->pixmap(Qt::ReturnByValue).isNull())
                bytes += label->pixmap(Qt::ReturnByValue).toImage().sizeInBytes();
        return bytes;
    }
};
} // namespace

void tst_ImageLoader::cardsScrolledIntoViewGoFirst() {
    // Two at a time, so that the queue is long: the cards the user scrolls to must not wait for it.
    const int perHost = 2;
    ImageLoader::instance()->setOptions(HttpOptions(), perHost);
    const auto restore = qScopeGuard([] { ImageLoader::instance()->setOptions(HttpOptions()); });
    CoverGrid grid(32);
    grid.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    // The first wave takes long, so that nothing else can start before the view is painted.
    for (int i = 0; i < int(grid.labels.size()); ++i)
        setLabelImg(grid.labels[i],
                    url(QStringLiteral("/slow/%1?ms=%2").arg(i).arg(i < perHost ? 5000 : 300)));
    grid.view.ensureWidgetVisible(grid.labels.back());
    std::vector<int> inView;
    for (int i = 0; i < int(grid.labels.size()); ++i)
        if (grid.onScreen(grid.labels[i]))
            inView.push_back(i);
    QVERIFY(!inView.empty() && inView.front() > 8);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(inView.begin(), inView.end(),
                    [&](int i) { return !grid.labels[i]->pixmap(Qt::ReturnByValue).isNull(); }),
        20000);
    QVERIFY(ImageLoader::instance()->waitForDone(30000));

    QList<QPair<double, int>> arrivals;
    {
        QMutexLocker lock(&m_arrivals->mutex);
        arrivals = m_arrivals->list;
    }
    std::sort(arrivals.begin(), arrivals.end());
    QList<int> order;
    for (const auto& a : arrivals)
        order << a.second;
    // In the order asked they would come last; painted, they come right after what already ran.
    for (const int i : inView)
        QVERIFY2(order.indexOf(i) < int(inView.size()) + 2 * perHost,
                 qPrintable(QStringLiteral("card %1 started as number %2").arg(i).arg(order.indexOf(i))));
}

void tst_ImageLoader::offScreenPicturesAreKeptCompressed() {
    // What is kept in memory, not on disk, is under test: every label is fetched once.
    ImageLoader::instance()->setCacheFolder(QString());
    CoverGrid grid(48); // 48 decoded covers would be about 9 MB
    grid.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    for (QLabel* label : grid.labels)
        setLabelImg(label, url(QStringLiteral("/img/png?type=image/png")));
    QVERIFY(ImageLoader::instance()->waitForDone(30000));
    for (QLabel* label : grid.labels)
        QVERIFY(ImageLoader::instance()->hasPicture(label));

    const QImage expected = comparable(QImage::fromData(m_bodies.value("png")).scaled(190, 260));
    auto looksRight = [&](const QLabel* label) {
        const QImage shown = comparable(label->pixmap(Qt::ReturnByValue).toImage());
        if (shown.size() != QSize(190, 260))
            return false;
        const QColor a = shown.pixelColor(95, 130), b = expected.pixelColor(95, 130);
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 60;
    };
    auto allOnScreenShown = [&] {
        QCoreApplication::processEvents();
        return std::all_of(grid.labels.begin(), grid.labels.end(),
                           [&](const QLabel* l) { return !grid.onScreen(l) || looksRight(l); });
    };
    // Whatever the user looks at shows its picture, before and after scrolling either way; off screen
    // only a bounded amount stays decoded.
    QTRY_VERIFY(allOnScreenShown());
    QVERIFY(grid.offScreenPixmapBytes() <= ImageLoader::kShownBytes);
    grid.view.ensureWidgetVisible(grid.labels.back());
    QTRY_VERIFY(allOnScreenShown());
    QVERIFY(grid.offScreenPixmapBytes() <= ImageLoader::kShownBytes);
    grid.view.ensureWidgetVisible(grid.labels.front());
    QTRY_VERIFY(allOnScreenShown());
    QVERIFY(grid.offScreenPixmapBytes() <= ImageLoader::kShownBytes);
    // Decoded again from what was kept, not fetched again.
    QCOMPARE(m_server->requests().size(), int(grid.labels.size()));
}

QImage tst_ImageLoader::loaded(const QString& address) {
    QLabel label;
    label.setFixedSize(120, 80);
    setLabelImg(&label, address);
    if (!QTest::qWaitFor([&] { return ImageLoader::instance()->hasPicture(&label); }, 20000))
        return QImage();
    return comparable(label.pixmap(Qt::ReturnByValue).toImage());
}

void tst_ImageLoader::secondLoadComesFromDisk() {
    const QString address = url(QStringLiteral("/img/png?type=image/png"));
    const QImage first = loaded(address);
    QVERIFY(!first.isNull());
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(QFileInfo(CoverCache(m_cacheFolder).pathOf(address)).isFile());
    // A fresh loader, as after a restart: nothing in memory, the same picture from disk.
    delete ImageLoader::instance();
    ImageLoader::instance()->setCacheFolder(m_cacheFolder);
    QCOMPARE(loaded(address), first);
    QCOMPARE(m_server->requests().size(), 1);
    // Another address is not mistaken for it.
    QVERIFY(!loaded(url(QStringLiteral("/img/bmp?type="))).isNull());
    QCOMPARE(m_server->requests().size(), 2);
}

void tst_ImageLoader::unusableEntryIsFetchedAgain_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("garbage bytes") << QStringLiteral("garbage");
    QTest::newRow("1 GB file") << QStringLiteral("huge");
    QTest::newRow("folder in its place") << QStringLiteral("folder");
    QTest::newRow("no picture") << QStringLiteral("text");
    QTest::newRow("declares a size beyond the limits") << QStringLiteral("wide");
}

void tst_ImageLoader::unusableEntryIsFetchedAgain() {
    QFETCH(QString, damage);
    const QString address = url(QStringLiteral("/img/png?type=image/png"));
    const QByteArray good = m_bodies.value("png");
    CoverCache cache(m_cacheFolder);
    cache.store(address, good);
    const QString path = cache.pathOf(address);
    QVERIFY(QFileInfo(path).isFile());
    if (damage == QLatin1String("truncated")) {
        QFile f(path);
        QVERIFY(f.resize(f.size() - 100));
    } else if (damage == QLatin1String("garbage")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    } else if (damage == QLatin1String("huge")) {
        QFile f(path);
        QVERIFY(f.resize(1024LL * 1024 * 1024)); // sparse: nothing written, but it says 1 GB
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    } else if (damage == QLatin1String("text")) {
        cache.store(address, "<html>not found</html>");
    } else {
        cache.store(address, encode(QImage(ImageLoader::kMaxSide + 1, 2, QImage::Format_RGB32), "png"));
    }

    const QImage shown = loaded(address);
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, comparable(QImage::fromData(good)));
    QCOMPARE(m_server->requests().size(), 1);
    if (damage == QLatin1String("folder")) {
        QVERIFY(QFileInfo(path).isDir()); // left alone: not a file of ours
    } else {
        // Replaced by what the server sent, so the next load needs no request.
        QCOMPARE(CoverCache(m_cacheFolder).read(address, good.size()), good);
        QVERIFY(!loaded(address).isNull());
        QCOMPARE(m_server->requests().size(), 1);
    }
}

void tst_ImageLoader::unwritableCacheFolderMeansNoCache() {
    // A file where the folder would be: no folder can be made, whoever runs the test.
    m_folder->writeFile(QStringLiteral("blocked"), "a file");
    ImageLoader::instance()->setCacheFolder(m_folder->path() + QStringLiteral("/blocked/covers"));
    const QString address = url(QStringLiteral("/img/png?type=image/png"));
    QVERIFY(!loaded(address).isNull());
    QVERIFY(!loaded(address).isNull());
    QCOMPARE(m_server->requests().size(), 2);
    QVERIFY(QFileInfo(m_folder->path() + QStringLiteral("/blocked")).isFile());
}

LUMORA_GUI_TEST_MAIN(tst_ImageLoader)
#include "tst_imageloader.moc"
