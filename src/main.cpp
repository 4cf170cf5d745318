#include "Forms/MainForm.h"
#include "net/HttpClient.h"

#include <QApplication>
#include <QDir>
#include <QFont>

int main(int argc, char** argv) {
    // Before any thread exists.
    HttpClient::globalInit();
    QApplication app(argc, argv);

    // Resources and settings are addressed relative to the working folder; started by its full path
    // from elsewhere, the program works from its own folder.
    if (!QDir(QStringLiteral("resource")).exists()) {
        const QString own = QCoreApplication::applicationDirPath();
        if (QDir(own).exists(QStringLiteral("resource")))
            QDir::setCurrent(own);
    }

    // No font maps this family by itself on Linux; without a CJK font every glyph is a box.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));

    MainForm window;
    window.show();
    return app.exec();
}
