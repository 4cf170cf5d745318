#include "ImageLoader.h"

#include "Utils/Worker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScopeGuard>

ImageLoader* ImageLoader::instance() {
    static QPointer<ImageLoader> loader;
    if (!loader)
        loader = new ImageLoader(QCoreApplication::instance());
    return loader;
}

ImageLoader::ImageLoader(QObject* parent) : QObject(parent), m_back(HandBack::to(this)) {
    HttpClient::globalInit();
}

void ImageLoader::load(QLabel* label, const QString& url) {
    if (!label)
        return;
    const auto known = m_wanted.find(label);
    if (known != m_wanted.end()) {
        known->cancel();
    } else {
        connect(label, &QObject::destroyed, this, [this, label] {
            const auto it = m_wanted.find(label);
            if (it != m_wanted.end()) {
                it->cancel();
                m_wanted.erase(it);
            }
        });
    }
    const CancelToken token = m_back->token().child();
    m_wanted.insert(label, token);
    const QSize size = label->size() * label->devicePixelRatioF();
    m_queue.enqueue({label, url, size, token});
    startQueued();
}

void ImageLoader::startQueued() {
    while (m_running < maxTransfers() && !m_queue.isEmpty()) {
        const Request request = m_queue.dequeue();
        if (request.token.isCancelled() || !request.label)
            continue;
        ++m_running;
        const std::shared_ptr<HandBack> back = m_back;
        const HttpOptions options = m_options;
        Worker::start(
            QStringLiteral("封面"),
            [this, back, request, options] {
                QImage image;
                bool fetched = false;
                // Whatever happens, the slot is handed back so the next cover can start.
                const auto handBack = qScopeGuard(
                    [&] { back->post([this, request, image, fetched] { ended(request, image, fetched); }); });
                const QByteArray body = HttpClient(options).get(request.url).body;
                fetched = true;
                if (!request.token.isCancelled())
                    image = decode(body, request.size);
            },
            request.token);
    }
}

void ImageLoader::ended(const Request& request, const QImage& image, bool fetched) {
    --m_running;
    QLabel* label = request.label.data();
    // A failed download leaves the label as it is; a body that is no picture sets an empty one.
    if (fetched && label && !request.token.isCancelled() && m_wanted.value(label) == request.token) {
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(label->devicePixelRatioF());
        label->setScaledContents(true);
        label->setPixmap(pixmap);
    }
    startQueued();
}

bool ImageLoader::waitForDone(int msecs) {
    QDeadlineTimer deadline(msecs);
    while (m_running > 0 || !m_queue.isEmpty()) {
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
