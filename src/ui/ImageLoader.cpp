#include "ImageLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace {
// Beyond the per-host limit: covers from many hosts at once stay bounded too.
constexpr int kTotalTransfers = 64;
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
      m_loop(std::make_unique<TransferLoop>(QStringLiteral("封面"), kDefaultPerHost, kTotalTransfers)),
      m_decoder(std::make_shared<JobQueue>(QStringLiteral("封面解码"))) {}

void ImageLoader::setOptions(const HttpOptions& options, int perHost) {
    m_options = options;
    if (perHost != m_loop->perHost())
        m_loop = std::make_unique<TransferLoop>(QStringLiteral("封面"), perHost, kTotalTransfers);
}

void ImageLoader::load(QLabel* label, const QString& url) {
    if (!label)
        return;
    const auto known = m_wanted.find(label);
    if (known != m_wanted.end()) {
        known->token.cancel();
    } else {
        label->installEventFilter(this);
        connect(label, &QObject::destroyed, this, [this, label] {
            const auto it = m_wanted.find(label);
            if (it != m_wanted.end()) {
                it->token.cancel();
                m_wanted.erase(it);
            }
        });
    }
    const CancelToken token = m_back->token().child();
    const Request request{label, label->size() * label->devicePixelRatioF(), token};
    // A label on screen now is what the user waits for; the rest keep their order.
    const bool onScreen = label->isVisible() && !label->visibleRegion().isEmpty();
    ++m_outstanding;
    const TransferLoop::Id id = m_loop->get(
        url, m_options, token, onScreen ? paintedUrgency() : 0,
        [loader = this, back = m_back, decoder = m_decoder, request](TransferLoop::Outcome outcome) {
            fetched(loader, back, decoder, request, std::move(outcome));
        });
    m_wanted.insert(label, {token, id});
}

void ImageLoader::fetched(ImageLoader* loader, const std::shared_ptr<HandBack>& back,
                          const std::shared_ptr<JobQueue>& decoder, const Request& request,
                          TransferLoop::Outcome outcome) {
    if (outcome.kind != TransferLoop::Outcome::Done || request.token.isCancelled()) {
        back->post([loader, request] { loader->ended(request, QImage(), false); });
        return;
    }
    decoder->post([loader, back, request, body = std::move(outcome.response.body)] {
        QImage image;
        if (!request.token.isCancelled())
            image = decode(body, request.size);
        back->post([loader, request, image] { loader->ended(request, image, true); });
    });
}

void ImageLoader::ended(const Request& request, const QImage& image, bool fetched) {
    --m_outstanding;
    QLabel* label = request.label.data();
    // A failed download leaves the label as it is; a body that is no picture sets an empty one.
    if (!fetched || !label || request.token.isCancelled())
        return;
    const auto wanted = m_wanted.find(label);
    if (wanted == m_wanted.end() || wanted->token != request.token)
        return;
    wanted->id = 0;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(label->devicePixelRatioF());
    label->setScaledContents(true);
    label->setPixmap(pixmap);
}

bool ImageLoader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        const auto wanted = m_wanted.constFind(static_cast<QLabel*>(watched));
        if (wanted != m_wanted.constEnd() && wanted->id != 0)
            m_loop->raise(wanted->id, paintedUrgency());
    }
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
