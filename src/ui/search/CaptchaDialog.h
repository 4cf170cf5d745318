#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QLabel;
class QLineEdit;

// Shows a site's code image for a rule's verification and takes the code the user reads in it.
class CaptchaDialog : public QDialog {
    Q_OBJECT
public:
    // The largest code picture drawn, in bytes and on each side.
    static constexpr int kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;
    struct Picture {
        QImage image;    // scaled to be shown; null when it cannot be
        QString refusal; // why it is not shown, when it is beyond the bounds
    };
    // The page's picture (PNG or any format Qt reads), its declared size checked before anything is
    // decoded. Any thread: run it on a worker.
    static Picture readPicture(const QByteArray& image);

    // picture: as readPicture made it; a null one is said in words.
    CaptchaDialog(const QString& sourceName, const QImage& picture, QWidget* parent = nullptr);

    QString code() const;

    QLabel* picture = nullptr;
    QLineEdit* codeEdit = nullptr;
};
