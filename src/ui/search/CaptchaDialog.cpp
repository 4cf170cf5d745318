#include "search/CaptchaDialog.h"

#include "base/TextUtil.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Code images are small; they are shown larger, never larger than this.
constexpr int kMaxWidth = 480;
constexpr int kMaxHeight = 240;
} // namespace

CaptchaDialog::Picture CaptchaDialog::readPicture(const QByteArray& image) {
    Picture out;
    if (image.size() > kMaxBytes) {
        out.refusal = QStringLiteral("验证码图片超过 4 MB，未显示");
        return out;
    }
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A decoder allocates whatever the header claims: a few bytes can ask for gigabytes.
    const QSize declared = reader.size();
    if (declared.width() > kMaxSide || declared.height() > kMaxSide) {
        out.refusal = QStringLiteral("验证码图片太大（%1×%2 像素，上限 %3×%3），未显示")
                          .arg(declared.width())
                          .arg(declared.height())
                          .arg(kMaxSide);
        return out;
    }
    const QImage decoded = reader.read();
    if (decoded.isNull() || decoded.width() > kMaxSide || decoded.height() > kMaxSide)
        return out;
    const int scale =
        qMax(1, qMin(kMaxWidth / qMax(1, decoded.width()), kMaxHeight / qMax(1, decoded.height())));
    out.image = decoded.scaled(decoded.size() * qMin(scale, 3), Qt::KeepAspectRatio, Qt::FastTransformation);
    if (out.image.width() > kMaxWidth || out.image.height() > kMaxHeight)
        out.image = out.image.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return out;
}

CaptchaDialog::CaptchaDialog(const QString& sourceName, const QImage& image, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("验证"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("「%1」需要验证，请输入图中的验证码：")
                                  .arg(TextUtil::elide(sourceName, TextUtil::kLabelChars)),
                              this);
    prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt);

    picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("captchaPicture"));
    picture->setAlignment(Qt::AlignCenter);
    if (!image.isNull())
        picture->setPixmap(QPixmap::fromImage(image));
    else
        picture->setText(QStringLiteral("（验证码图片无法显示）"));
    layout->addWidget(picture);

    codeEdit = new QLineEdit(this);
    codeEdit->setObjectName(QStringLiteral("captchaCode"));
    codeEdit->setMaxLength(64);
    codeEdit->setPlaceholderText(QStringLiteral("验证码"));
    layout->addWidget(codeEdit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(codeEdit, &QLineEdit::textChanged, this, [buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    codeEdit->setFocus();
}

QString CaptchaDialog::code() const {
    return codeEdit->text().trimmed();
}
