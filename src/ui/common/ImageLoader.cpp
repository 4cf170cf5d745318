#include "common/ImageLoader.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariant>

namespace {
// Labels loaded just before and after a painted one are decoded ahead: in a grid, the next row.
constexpr int kNeighbours = 4;
} // namespace

ImageLoader* ImageLoader::instance() {
    static QPointer<ImageLoader> loader;
    if (!loader)
        loader = new ImageLoader(QCoreApplication::instance());
    return loader;
}

int ImageLoader::maxTransfers() {
    return instance()->m_pipeline.perHost();
}

ImageLoader::ImageLoader(QObject* parent) : QObject(parent) {}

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
        m_pipeline.cancel(known->load);
        m_byOrder.erase(known->order);
    } else {
        label->installEventFilter(this);
        connect(label, &QObject::destroyed, this, [this, label] { forget(label); });
    }
    const QSize size = label->size() * label->devicePixelRatioF();
    // A label on screen now is what the user waits for; the rest keep their order.
    const int urgency = onScreen(label) ? paintedUrgency() : 0;
    Wanted& wanted = m_wanted[label];
    wanted = Wanted{0, ++m_order, false};
    m_byOrder.emplace(m_order, label);
    wanted.load = m_pipeline.load(url, size, urgency, label,
                                  [this, label, order = m_order, size](const CoverPipeline::Cover& cover) {
                                      arrived(label, order, size, cover);
                                  });
}

void ImageLoader::forget(QLabel* label) {
    const auto wanted = m_wanted.find(label);
    if (wanted != m_wanted.end()) {
        // Labels go together (a window closing, a result replaced): the places their transfers free
        // are given out only once this burst is over, so none goes to a label about to go too.
        m_pipeline.holdPlaces();
        m_pipeline.cancel(wanted->load);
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
    return wanted != m_wanted.constEnd() && wanted->arrived && m_kept.contains(const_cast<QLabel*>(label));
}

void ImageLoader::arrived(QLabel* label, quint64 order, const QSize& size,
                          const CoverPipeline::Cover& cover) {
    const auto wanted = m_wanted.find(label);
    if (wanted == m_wanted.end() || wanted->order != order)
        return;
    wanted->arrived = true;
    Kept& kept = m_kept[label];
    m_shownBytes -= kept.shownBytes;
    kept = Kept{cover.source, size, 0, ++m_uses, false};
    label->setScaledContents(true);
    // Off screen and over the budget, the picture waits compressed until the label is painted.
    if (cover.image.isNull() || cover.source.isEmpty() || onScreen(label) ||
        m_shownBytes + cover.image.sizeInBytes() <= kShownBytes)
        show(label, kept, cover.image);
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
    m_pipeline.decodeAgain(source, size, label, [this, label, source](const QImage& image) {
        const auto kept = m_kept.find(label);
        // A newer picture may have replaced the one decoded here.
        if (kept == m_kept.end() || kept->source != source || kept->shownBytes > 0)
            return;
        kept->restoring = false;
        show(label, *kept, image);
        trim();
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
    if (!wanted->arrived)
        m_pipeline.raise(wanted->load, paintedUrgency());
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
