#include "about/AboutForm.h"

#include "base/R.h"

#include <QIcon>
#include <QMovie>
#include <QPixmap>

AboutForm::AboutForm(QWidget* parent) : QWidget(parent) {
    aboutForm.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    setWindowTitle(QStringLiteral("关于 ") + R::string::APP_NAME);
    aboutForm.lblVersion->setText(R::string::VERSION);
    // The address comes from the endpoints file: escaped, so it stays a plain link.
    aboutForm.lblAuthor->setText(
        QStringLiteral("<a href=\"%1\">Lumora 开发组</a>").arg(R::string::OPEN_SOURCE().toHtmlEscaped()));
    aboutForm.logo->setPixmap(QPixmap(QStringLiteral("resource/imgs/logo.png")));
    movie1 = play(QStringLiteral("resource/imgs/gif1.gif"), aboutForm.gif_1);
    movie2 = play(QStringLiteral("resource/imgs/gif2.gif"), aboutForm.gif_2);
}

QMovie* AboutForm::play(const QString& path, QLabel* label) {
    auto* movie = new QMovie(path, QByteArray(), this);
    movie->setScaledSize(label->size());
    label->setMovie(movie);
    movie->start();
    return movie;
}
