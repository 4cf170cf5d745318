#pragma once

#include "Utils/HandBack.h"
#include "net/HttpClient.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSize>
#include <QString>
#include <memory>

class QLabel;

// Loads pictures into labels in the background. At most maxTransfers() downloads run at once and
// they start in the order asked, so a grid of covers fills from its first card on. Each picture is
// decoded and scaled to the label's size on its worker; only the finished image reaches the GUI
// thread. One per process, owned by the application object.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Created on first use as a child of the application object. GUI thread only.
    static ImageLoader* instance();
    static constexpr int maxTransfers() { return 16; }
    // Pictures declaring more than this are not decoded: each decode would take gigabytes.
    static constexpr int kMaxSide = 10000;
    static constexpr qint64 kMaxPixels = 16LL * 1000 * 1000;
    // Whether a picture declaring this size may be decoded.
    static bool withinLimits(const QSize& declared) {
        return declared.isValid() && declared.width() <= kMaxSide && declared.height() <= kMaxSide &&
               qint64(declared.width()) * declared.height() <= kMaxPixels;
    }

    // Limits of the cover requests; set where the program is put together.
    void setOptions(const HttpOptions& options) { m_options = options; }

    // A newer call for the same label supersedes an older one still queued or on its way.
    void load(QLabel* label, const QString& url);

    // Runs the event loop until no load is queued or running; false when msecs passed first
    // (-1: no limit).
    bool waitForDone(int msecs = -1);

    // The picture in body, scaled to size (when valid); a null image when body is no picture or
    // declares a size beyond the limits.
    static QImage decode(const QByteArray& body, const QSize& size);

private:
    explicit ImageLoader(QObject* parent);

    struct Request {
        QPointer<QLabel> label;
        QString url;
        QSize size;
        CancelToken token;
    };
    void startQueued();
    void ended(const Request& request, const QImage& image, bool fetched);

    std::shared_ptr<HandBack> m_back;
    HttpOptions m_options;
    QQueue<Request> m_queue;
    int m_running = 0;
    // The newest request of every label with one; cancelled when the label goes or a newer request
    // replaces it, so its transfer stops and a queued one is never sent.
    QHash<QLabel*, CancelToken> m_wanted;
};
