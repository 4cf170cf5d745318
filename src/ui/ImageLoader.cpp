#include "ImageLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace {
// Beyond the per-host limit: covers from many hosts at once stay bounded too.
constexpr int kTotalTransfers = 64;
// A body up to this size is kept as it came; a larger one is kept as the scaled picture, compressed.
constexpr int kKeepBodyBytes = 48 * 1024;
// Labels loaded just before and after a painted one are decoded ahead: in a grid, the next row.
constexpr int kNeighbours = 4;

QByteArray compressed(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, image.hasAlphaChannel() ? "png" : "jpg");
    writer.setQuality(92);
    return writer.write(image) ? bytes : QByteArray();
}

// What stays of a picture that arrived as body and decoded to image.
QByteArray keptSource(const QByteArray& body, const QImage& image) {
    return body.size() <= kKeepBodyBytes ? body : compressed(image);
}
} // namespace

ImageLoader* ImageLoader::instance() {
    static QPointer<ImageLoader> loader;
    if (!loader)
        loader = new ImageLoader(QCoreApplication::instance());
    return loader;
}

int ImageLoader::maxTransfers() {
    return instance()->m_loop->perHost();
}

ImageLoader::ImageLoader(QObject* parent)
    : QObject(parent), m_back(HandBack::to(this)),
      m_decoder(std::make_shared<JobQueue>(QStringLiteral("封面解码"))), m_loop(newLoop(kDefaultPerHost)) {}

void ImageLoader::setOptions(const HttpOptions& options, int perHost) {
    m_options = options;
    if (perHost != m_loop->perHost())
        m_loop = newLoop(perHost);
}

std::unique_ptr<TransferLoop> ImageLoader::newLoop(int perHost) const {
    auto loop = std::make_unique<TransferLoop>(QStringLiteral("封面"), perHost, kTotalTransfers);
    // Covers arrive in waves: while the next wave is on its way, the loop's thread decodes too.
    loop->setIdleWork([decoder = std::weak_ptr<JobQueue>(m_decoder)] {
        const std::shared_ptr<JobQueue> queue = decoder.lock();
        return queue && queue->runOne();
    });
    return loop;
}

bool ImageLoader::onScreen(const QLabel* label) {
    return label->property(kDrawn).toBool() || (label->isVisible() && !label->visibleRegion().isEmpty());
}

void ImageLoader::loadDrawn(QLabel* label, const QString& url) {
    if (label)
        label->setProperty(kDrawn, true);
    load(label, url);
}

void ImageLoader::load(QLabel* label, const QString& url) {
    if (!label)
        return;
    const auto known = m_wanted.find(label);
    if (known != m_wanted.end()) {
        known->token.cancel();
        m_byOrder.erase(known->order);
    } else {
        label->installEventFilter(this);
        connect(label, &QObject::destroyed, this, [this, label] { forget(label); });
    }
    if (!m_decoderReady) {
        // Loads the picture formats while the first transfers are under way, not after them.
        m_decoderReady = true;
        m_decoder->post([] { QImageReader::supportedImageFormats(); });
    }
    const Request request{
        label, label->size() * label->devicePixelRatioF(), m_back->token().child(), url, m_options, cache(),
        m_loop};
    // A label on screen now is what the user waits for; the rest keep their order.
    Wanted& wanted = m_wanted[label];
    wanted = Wanted{request.token, 0, ++m_order, onScreen(label) ? paintedUrgency() : 0, false};
    m_byOrder.emplace(m_order, label);
    ++m_outstanding;
    if (!request.cache) {
        fetch(request, wanted);
        return;
    }
    wanted.reading = true;
    {
        QMutexLocker lock(&m_reads->mutex);
        m_reads->waiting.emplace(std::make_pair(-wanted.urgency, wanted.order), request);
    }
    m_decoder->post([loader = this, back = m_back, decoder = std::weak_ptr<JobQueue>(m_decoder),
                     reads = m_reads] { readOne(loader, back, decoder, reads); });
}

std::shared_ptr<CoverCache> ImageLoader::cache() {
    if (m_cacheFolder.isEmpty())
        return nullptr;
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(m_cacheFolder));
    if (!m_cache || m_cache->folder() != folder)
        m_cache = std::make_shared<CoverCache>(folder, m_cacheCap, m_cacheMaxAge);
    return m_cache->isEnabled() ? m_cache : nullptr;
}

void ImageLoader::setCacheFolder(const QString& folder) {
    m_cacheFolder = folder;
    m_cache.reset();
}

void ImageLoader::setCacheLimits(qint64 capBytes, qint64 maxAgeSeconds) {
    m_cacheCap = capBytes;
    m_cacheMaxAge = maxAgeSeconds;
    m_cache.reset();
}

void ImageLoader::fetch(const Request& request, Wanted& wanted) {
    wanted.id = m_loop->get(
        request.url, m_options, request.token, wanted.urgency,
        [loader = this, back = m_back, decoder = m_decoder, request](TransferLoop::Outcome outcome) {
            fetched(loader, back, decoder, request, std::move(outcome));
        });
}

void ImageLoader::raise(Wanted& wanted, int urgency) {
    if (urgency <= wanted.urgency)
        return;
    if (wanted.reading) {
        QMutexLocker lock(&m_reads->mutex);
        auto node = m_reads->waiting.extract(std::make_pair(-wanted.urgency, wanted.order));
        if (!node.empty()) {
            node.key() = std::make_pair(-urgency, wanted.order);
            m_reads->waiting.insert(std::move(node));
        }
    }
    wanted.urgency = urgency;
    if (wanted.id != 0)
        m_loop->raise(wanted.id, urgency);
}

void ImageLoader::readOne(ImageLoader* loader, const std::shared_ptr<HandBack>& back,
                          const std::weak_ptr<JobQueue>& decoder, const std::shared_ptr<Reads>& reads) {
    QMutexLocker serial(&reads->serial);
    Request request;
    int urgency = 0;
    {
        QMutexLocker lock(&reads->mutex);
        if (reads->waiting.empty())
            return;
        urgency = -reads->waiting.begin()->first.first;
        request = std::move(reads->waiting.begin()->second);
        reads->waiting.erase(reads->waiting.begin());
    }
    const QByteArray body = request.token.isCancelled()
                                ? QByteArray()
                                : request.cache->read(request.url, request.options.maxBodyBytes);
    // A hit needs no place in the order: it is decoded while the next read goes on.
    if (!body.isEmpty())
        serial.unlock();
    const QImage image = body.isEmpty() ? QImage() : decode(body, request.size);
    if (!image.isNull()) {
        const QByteArray source = keptSource(body, image);
        back->post([loader, request, image, source] { loader->ended(request, image, source, true); });
        return;
    }
    // What was kept is no picture within the limits after all: it goes, and the network decides.
    if (!body.isEmpty())
        request.cache->drop(request.url);
    const std::shared_ptr<TransferLoop> loop = request.loop.lock();
    const std::shared_ptr<JobQueue> queue = decoder.lock();
    if (!loop || !queue || request.token.isCancelled()) {
        back->post([loader, request] { loader->ended(request, QImage(), QByteArray(), false); });
        return;
    }
    const TransferLoop::Id id = loop->get(request.url, request.options, request.token, urgency,
                                          [loader, back, queue, request](TransferLoop::Outcome outcome) {
                                              fetched(loader, back, queue, request, std::move(outcome));
                                          });
    back->post([loader, request, id, urgency] { loader->missed(request, id, urgency); });
}

void ImageLoader::missed(const Request& request, TransferLoop::Id id, int urgency) {
    QLabel* label = request.label.data();
    const auto wanted = label ? m_wanted.find(label) : m_wanted.end();
    // The transfer may have ended already; then there is nothing to follow.
    if (wanted == m_wanted.end() || wanted->token != request.token || !wanted->reading)
        return;
    wanted->reading = false;
    wanted->id = id;
    // Painted while the cache was read.
    if (wanted->urgency > urgency && request.loop.lock() == m_loop)
        m_loop->raise(id, wanted->urgency);
}

void ImageLoader::forget(QLabel* label) {
    const auto wanted = m_wanted.find(label);
    if (wanted != m_wanted.end()) {
        // Labels go together (a window closing, a result replaced): the places their transfers free
        // are given out only once this burst is over, so none goes to a label about to go too.
        if (!m_holding) {
            m_holding = true;
            m_loop->hold();
            QTimer::singleShot(0, this, [this] {
                m_holding = false;
                m_loop->release();
            });
        }
        wanted->token.cancel();
        m_byOrder.erase(wanted->order);
        m_wanted.erase(wanted);
    }
    const auto kept = m_kept.find(label);
    if (kept != m_kept.end()) {
        m_shownBytes -= kept->shownBytes;
        m_kept.erase(kept);
    }
}

bool ImageLoader::hasPicture(const QLabel* label) const {
    const auto wanted = m_wanted.constFind(const_cast<QLabel*>(label));
    return wanted != m_wanted.constEnd() && wanted->id == 0 && !wanted->reading &&
           m_kept.contains(const_cast<QLabel*>(label));
}

void ImageLoader::fetched(ImageLoader* loader, const std::shared_ptr<HandBack>& back,
                          const std::shared_ptr<JobQueue>& decoder, const Request& request,
                          TransferLoop::Outcome outcome) {
    if (outcome.kind != TransferLoop::Outcome::Done || request.token.isCancelled()) {
        back->post([loader, request] { loader->ended(request, QImage(), QByteArray(), false); });
        return;
    }
    decoder->post([loader, back, request, body = std::move(outcome.response.body)] {
        QImage image;
        QByteArray source;
        if (!request.token.isCancelled()) {
            image = decode(body, request.size);
            if (!image.isNull()) {
                source = keptSource(body, image);
                if (request.cache)
                    request.cache->store(request.url, body);
            }
        }
        back->post([loader, request, image, source] { loader->ended(request, image, source, true); });
    });
}

void ImageLoader::ended(const Request& request, const QImage& image, const QByteArray& source, bool fetched) {
    --m_outstanding;
    QLabel* label = request.label.data();
    // A failed download leaves the label as it is; a body that is no picture sets an empty one.
    if (!fetched || !label || request.token.isCancelled())
        return;
    const auto wanted = m_wanted.find(label);
    if (wanted == m_wanted.end() || wanted->token != request.token)
        return;
    wanted->id = 0;
    wanted->reading = false;
    Kept& kept = m_kept[label];
    m_shownBytes -= kept.shownBytes;
    kept = Kept{source, request.size, 0, ++m_uses, false};
    label->setScaledContents(true);
    // Off screen and over the budget, the picture waits compressed until the label is painted.
    if (image.isNull() || source.isEmpty() || onScreen(label) ||
        m_shownBytes + image.sizeInBytes() <= kShownBytes)
        show(label, kept, image);
    else
        label->setPixmap(QPixmap());
    trim();
}

void ImageLoader::show(QLabel* label, Kept& kept, const QImage& image) {
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(label->devicePixelRatioF());
    label->setPixmap(pixmap);
    // A picture that cannot be decoded again is never given up.
    kept.shownBytes = kept.source.isEmpty() ? 0 : std::max<qint64>(1, image.sizeInBytes());
    m_shownBytes += kept.shownBytes;
    kept.lastUse = ++m_uses;
    emit pictureShown(label);
}

void ImageLoader::restore(QLabel* label) {
    const auto it = m_kept.find(label);
    if (it == m_kept.end())
        return;
    it->lastUse = ++m_uses;
    if (it->shownBytes > 0 || it->restoring || it->source.isEmpty())
        return;
    it->restoring = true;
    const QByteArray source = it->source;
    const QSize size = it->size;
    const QPointer<QLabel> guard(label);
    m_decoder->post([loader = this, back = m_back, guard, source, size] {
        const QImage image = decode(source, size);
        back->post([loader, guard, source, image] {
            QLabel* label = guard.data();
            if (!label)
                return;
            const auto kept = loader->m_kept.find(label);
            // A newer picture may have replaced the one decoded here.
            if (kept == loader->m_kept.end() || kept->source != source || kept->shownBytes > 0)
                return;
            kept->restoring = false;
            loader->show(label, *kept, image);
            loader->trim();
        });
    });
}

void ImageLoader::trim() {
    while (m_shownBytes > kShownBytes) {
        QLabel* oldest = nullptr;
        quint64 oldestUse = 0;
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->shownBytes > 0 && (!oldest || it->lastUse < oldestUse) && !onScreen(it.key())) {
                oldest = it.key();
                oldestUse = it->lastUse;
            }
        if (!oldest)
            return;
        Kept& kept = m_kept[oldest];
        m_shownBytes -= kept.shownBytes;
        kept.shownBytes = 0;
        oldest->setPixmap(QPixmap());
    }
}

bool ImageLoader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint)
        return false;
    auto* label = static_cast<QLabel*>(watched);
    const auto wanted = m_wanted.find(label);
    if (wanted == m_wanted.end())
        return false;
    if (wanted->id != 0 || wanted->reading)
        raise(*wanted, paintedUrgency());
    restore(label);
    // Its neighbours in the order loaded come next when the user scrolls on.
    const auto at = m_byOrder.find(wanted->order);
    auto before = at;
    for (int i = 0; i < kNeighbours && before != m_byOrder.begin(); ++i)
        restore((--before)->second);
    auto after = at;
    for (int i = 0; i < kNeighbours && ++after != m_byOrder.end(); ++i)
        restore(after->second);
    return false;
}

int ImageLoader::paintedUrgency() {
    if (!m_passOpen) {
        m_passOpen = true;
        ++m_urgency;
        QTimer::singleShot(0, this, [this] { m_passOpen = false; });
    }
    return m_urgency;
}

bool ImageLoader::waitForDone(int msecs) {
    QDeadlineTimer deadline(msecs);
    while (m_outstanding > 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QImage ImageLoader::decode(const QByteArray& body, const QSize& size) {
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The declared size first: the decoder would allocate whatever the file claims.
    if (!withinLimits(reader.size()))
        return QImage();
    const bool scale = size.isValid() && !size.isEmpty();
    if (scale && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull() || !scale || image.size() == size)
        return image;
    // Shown stretched, so the shape follows the label.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
