#include "about/UpdateForm.h"

#include "base/R.h"

#include <QDesktopServices>
#include <QIcon>
#include <QUrl>

UpdateForm::UpdateForm(QWidget* parent) : QWidget(parent) {
    updateForm.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    // The buttons leave the notice open: the user may want both pages.
    connect(updateForm.btnGet, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(R::string::DOWNLOAD_LINK())); });
    connect(updateForm.btnMore, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(R::string::TUTORIAL())); });
}
