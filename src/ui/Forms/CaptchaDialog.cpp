#include "Forms/CaptchaDialog.h"

#include "Utils/TextUtil.h"

#include <QDialogButtonBox>
#include <QImage>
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

CaptchaDialog::CaptchaDialog(const QString& sourceName, const QByteArray& image, QWidget* parent)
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
    QImage decoded;
    // The site's picture is outside input: a huge one is not drawn.
    if (image.size() <= 4 * 1024 * 1024 && decoded.loadFromData(image) && decoded.width() <= 4096 &&
        decoded.height() <= 4096) {
        const int scale =
            qMax(1, qMin(kMaxWidth / qMax(1, decoded.width()), kMaxHeight / qMax(1, decoded.height())));
        QImage shown =
            decoded.scaled(decoded.size() * qMin(scale, 3), Qt::KeepAspectRatio, Qt::FastTransformation);
        if (shown.width() > kMaxWidth || shown.height() > kMaxHeight)
            shown = shown.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture->setPixmap(QPixmap::fromImage(shown));
    } else {
        picture->setText(QStringLiteral("（验证码图片无法显示）"));
    }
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
