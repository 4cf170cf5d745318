#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// Shows a site's code image for a rule's verification and takes the code the user reads in it.
class CaptchaDialog : public QDialog {
    Q_OBJECT
public:
    // image: the picture as the page showed it (PNG or any format Qt reads).
    CaptchaDialog(const QString& sourceName, const QByteArray& image, QWidget* parent = nullptr);

    QString code() const;

    QLabel* picture = nullptr;
    QLineEdit* codeEdit = nullptr;
};
