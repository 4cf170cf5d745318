#include "base/CoverPipeline.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>

namespace {
// Beyond the per-host limit: covers from many hosts at once stay bounded too.
constexpr int kTotalTransfers = 64;
// A body up to this size is kept as it came; a larger one is kept as the scaled picture, compressed.
constexpr int kKeepBodyBytes = 48 * 1024;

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

CoverPipeline::CoverPipeline(QObject* parent)
    : QObject(parent), m_back(HandBack::to(this)),
      m_decoder(std::make_shared<JobQueue>(QStringLiteral("封面解码"))), m_loop(newLoop(kDefaultPerHost)) {}

void CoverPipeline::setOptions(const HttpOptions& options, int perHost) {
    m_options = options;
    if (perHost != m_loop->perHost())
        m_loop = newLoop(perHost);
}

std::unique_ptr<TransferLoop> CoverPipeline::newLoop(int perHost) const {
    auto loop = std::make_unique<TransferLoop>(QStringLiteral("封面"), perHost, kTotalTransfers);
    // Covers arrive in waves: while the next wave is on its way, the loop's thread decodes too.
    loop->setIdleWork([decoder = std::weak_ptr<JobQueue>(m_decoder)] {
        const std::shared_ptr<JobQueue> queue = decoder.lock();
        return queue && queue->runOne();
    });
    return loop;
}

CoverPipeline::Id CoverPipeline::load(const QString& url, const QSize& size, int urgency, QObject* context,
                                      Slot slot) {
    if (!m_decoderReady) {
        // Loads the picture formats while the first transfers are under way, not after them.
        m_decoderReady = true;
        m_decoder->post([] { QImageReader::supportedImageFormats(); });
    }
    const Request request{++m_lastId, size, m_back->token().child(), url, m_options, cache(), m_loop};
    Load& load = m_loads[request.id];
    load = Load{request.token, context, std::move(slot), 0, urgency, false};
    if (!request.cache) {
        fetch(request, load);
        return request.id;
    }
    load.reading = true;
    {
        QMutexLocker lock(&m_reads->mutex);
        m_reads->waiting.emplace(std::make_pair(-urgency, request.id), request);
    }
    m_decoder->post([pipeline = this, back = m_back, decoder = std::weak_ptr<JobQueue>(m_decoder),
                     reads = m_reads] { readOne(pipeline, back, decoder, reads); });
    return request.id;
}

std::shared_ptr<CoverCache> CoverPipeline::cache() {
    if (m_cacheFolder.isEmpty())
        return nullptr;
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(m_cacheFolder));
    if (!m_cache || m_cache->folder() != folder)
        m_cache = std::make_shared<CoverCache>(folder, m_cacheCap, m_cacheMaxAge);
    return m_cache->isEnabled() ? m_cache : nullptr;
}

void CoverPipeline::setCacheFolder(const QString& folder) {
    m_cacheFolder = folder;
    m_cache.reset();
}

void CoverPipeline::setCacheLimits(qint64 capBytes, qint64 maxAgeSeconds) {
    m_cacheCap = capBytes;
    m_cacheMaxAge = maxAgeSeconds;
    m_cache.reset();
}

void CoverPipeline::fetch(const Request& request, Load& load) {
    load.transfer = m_loop->get(
        request.url, m_options, request.token, load.urgency,
        [pipeline = this, back = m_back, decoder = m_decoder, request](TransferLoop::Outcome outcome) {
            fetched(pipeline, back, decoder, request, std::move(outcome));
        });
}

void CoverPipeline::raise(Id id, int urgency) {
    const auto load = m_loads.find(id);
    if (load == m_loads.end() || urgency <= load->urgency)
        return;
    if (load->reading) {
        QMutexLocker lock(&m_reads->mutex);
        auto node = m_reads->waiting.extract(std::make_pair(-load->urgency, id));
        if (!node.empty()) {
            node.key() = std::make_pair(-urgency, id);
            m_reads->waiting.insert(std::move(node));
        }
    }
    load->urgency = urgency;
    if (load->transfer != 0)
        m_loop->raise(load->transfer, urgency);
}

void CoverPipeline::cancel(Id id) {
    const auto load = m_loads.find(id);
    if (load != m_loads.end())
        load->token.cancel();
}

void CoverPipeline::holdPlaces() {
    if (m_holding)
        return;
    m_holding = true;
    m_loop->hold();
    QTimer::singleShot(0, this, [this] {
        m_holding = false;
        m_loop->release();
    });
}

void CoverPipeline::readOne(CoverPipeline* pipeline, const std::shared_ptr<HandBack>& back,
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
    const Id id = request.id;
    if (!image.isNull()) {
        const QByteArray source = keptSource(body, image);
        back->post([pipeline, id, image, source] { pipeline->ended(id, image, source, true); });
        return;
    }
    // What was kept is no picture within the limits after all: it goes, and the network decides.
    if (!body.isEmpty())
        request.cache->drop(request.url);
    const std::shared_ptr<TransferLoop> loop = request.loop.lock();
    const std::shared_ptr<JobQueue> queue = decoder.lock();
    if (!loop || !queue || request.token.isCancelled()) {
        back->post([pipeline, id] { pipeline->ended(id, QImage(), QByteArray(), false); });
        return;
    }
    const TransferLoop::Id transfer =
        loop->get(request.url, request.options, request.token, urgency,
                  [pipeline, back, queue, request](TransferLoop::Outcome outcome) {
                      fetched(pipeline, back, queue, request, std::move(outcome));
                  });
    back->post([pipeline, request, transfer, urgency] { pipeline->missed(request, transfer, urgency); });
}

void CoverPipeline::missed(const Request& request, TransferLoop::Id transfer, int urgency) {
    const auto load = m_loads.find(request.id);
    // The transfer may have ended already; then there is nothing to follow.
    if (load == m_loads.end() || !load->reading)
        return;
    load->reading = false;
    load->transfer = transfer;
    // Raised while the cache was read.
    if (load->urgency > urgency && request.loop.lock() == m_loop)
        m_loop->raise(transfer, load->urgency);
}

void CoverPipeline::fetched(CoverPipeline* pipeline, const std::shared_ptr<HandBack>& back,
                            const std::shared_ptr<JobQueue>& decoder, const Request& request,
                            TransferLoop::Outcome outcome) {
    const Id id = request.id;
    if (outcome.kind != TransferLoop::Outcome::Done || request.token.isCancelled()) {
        back->post([pipeline, id] { pipeline->ended(id, QImage(), QByteArray(), false); });
        return;
    }
    decoder->post([pipeline, back, request, body = std::move(outcome.response.body)] {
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
        const Id id = request.id;
        back->post([pipeline, id, image, source] { pipeline->ended(id, image, source, true); });
    });
}

void CoverPipeline::ended(Id id, const QImage& image, const QByteArray& source, bool arrived) {
    const auto found = m_loads.find(id);
    if (found == m_loads.end())
        return;
    const Load load = *found;
    m_loads.erase(found);
    if (arrived && load.context && !load.token.isCancelled())
        load.slot(Cover{image, source});
}

void CoverPipeline::decodeAgain(const QByteArray& source, const QSize& size, QObject* context,
                                std::function<void(const QImage&)> slot) {
    m_decoder->post(
        [back = m_back, guard = QPointer<QObject>(context), source, size, slot = std::move(slot)] {
            const QImage image = decode(source, size);
            back->post([guard, image, slot] {
                if (guard)
                    slot(image);
            });
        });
}

bool CoverPipeline::waitForDone(int msecs) {
    QDeadlineTimer deadline(msecs);
    while (!m_loads.isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QImage CoverPipeline::decode(const QByteArray& body, const QSize& size) {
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
