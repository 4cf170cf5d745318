#include "ImageLoader.h"

#include "Endpoints.h"
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>

namespace {
// On shutdown, running downloads get this long to end by themselves before they are left behind.
constexpr int kShutdownGraceMs = 2000;
// Idle workers go away after this long, so a finished result holds no threads.
constexpr int kIdleWorkerMs = 5000;
// A pool left behind at shutdown stays reachable here until the process ends.
QThreadPool* g_abandonedPool = nullptr;
} // namespace

// Where workers hand their images: the loader while it lives, nothing once it winds down. The lock
// keeps a worker from posting to a loader that is being destroyed.
struct ImageLoader::Outlet {
    QMutex mutex;
    ImageLoader* receiver = nullptr;
};

ImageLoader* ImageLoader::instance() {
    static QPointer<ImageLoader> loader;
    if (!loader)
        loader = new ImageLoader(QCoreApplication::instance());
    return loader;
}

ImageLoader::ImageLoader(QObject* parent)
    : QObject(parent), m_pool(new QThreadPool), m_outlet(std::make_shared<Outlet>()) {
    HttpClient::globalInit();
    m_pool->setMaxThreadCount(maxTransfers());
    m_pool->setExpiryTimeout(kIdleWorkerMs);
    m_outlet->receiver = this;
}

ImageLoader::~ImageLoader() {
    {
        QMutexLocker lock(&m_outlet->mutex);
        m_outlet->receiver = nullptr;
    }
    for (const Flag& flag : qAsConst(m_wanted))
        flag->store(false);
    m_pool->clear();
    if (m_pool->waitForDone(kShutdownGraceMs)) {
        delete m_pool;
    } else {
        // A download still hangs on a slow server. Its worker no longer touches anything of ours
        // when it returns, so leave it to the end of the process instead of holding up the exit.
        g_abandonedPool = m_pool;
    }
}

bool ImageLoader::waitForDone(int msecs) { return m_pool->waitForDone(msecs); }

void ImageLoader::load(QLabel* label, const QString& url) {
    if (!label)
        return;
    Flag& slot = m_wanted[label];
    if (slot) {
        slot->store(false);
    } else {
        connect(label, &QObject::destroyed, this, [this, label] {
            if (const Flag flag = m_wanted.take(label))
                flag->store(false);
        });
    }
    const Flag wanted = std::make_shared<std::atomic<bool>>(true);
    slot = wanted;

    // Read here, on the GUI thread: both are process-wide and not for workers to initialise.
    HttpOptions options = HttpOptions::defaults();
    options.proxy = Endpoints::current().proxy;

    const QPointer<QLabel> target(label);
    const std::shared_ptr<Outlet> outlet = m_outlet;
    m_pool->start([outlet, wanted, target, url, options] {
        if (!wanted->load())
            return;
        QByteArray body;
        try {
            body = HttpClient(options).get(url).body;
        } catch (...) {
            return; // a cover that cannot be fetched leaves the label as it is
        }
        if (!wanted->load())
            return;
        const QImage image = QImage::fromData(body); // null when the body is no picture

        QMutexLocker lock(&outlet->mutex);
        ImageLoader* loader = outlet->receiver;
        if (!loader)
            return;
        QMetaObject::invokeMethod(
            loader,
            [loader, wanted, target, image] {
                if (!target || loader->m_wanted.value(target.data()) != wanted)
                    return;
                target->setScaledContents(true);
                target->setPixmap(QPixmap::fromImage(image));
            },
            Qt::QueuedConnection);
    });
}
