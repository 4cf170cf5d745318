#include "AppMain.h"

#include "Endpoints.h"
#include "Forms/MainForm.h"
#include "StartupProbe.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "NetContext.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <cstdlib>

namespace {
// Cancelled transfers look at their token every 50 ms; this is far more than they need.
constexpr int kUnwindMs = 1000;

// An installed family with Chinese glyphs: the one the setup installs, else any other there is.
QString cjkFamily() {
    const QString preferred = QStringLiteral("WenQuanYi Micro Hei");
    const QFontDatabase db;
    if (db.families().contains(preferred))
        return preferred;
    const QStringList chinese = db.families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? preferred : chinese.first();
}
} // namespace

void installFontSubstitutes() {
    // No font maps these families by itself on Linux; without a CJK font every glyph is a box.
    const QString cjk = cjkFamily();
    for (const QString& family : {QStringLiteral("微软雅黑"), QStringLiteral("黑体")})
        QFont::insertSubstitution(family, cjk);
}

int runProgram(int argc, char** argv, const std::function<void(MainForm&)>& shown) {
    // Before any thread exists.
    HttpClient::globalInit();
    // Nothing here draws with OpenGL: without this, showing the first window loads the system's OpenGL
    // driver, which takes longer than building the whole window.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    StartupProbe::installIfAsked();

    // Resources and settings are addressed relative to the working folder; started by its full path
    // from elsewhere, the program works from its own folder.
    if (!QDir(QStringLiteral("resource")).exists()) {
        const QString own = QCoreApplication::applicationDirPath();
        if (QDir(own).exists(QStringLiteral("resource")))
            QDir::setCurrent(own);
    }

    installFontSubstitutes();

    int rc = 0;
    {
        MainForm window(NetContext::standard(Endpoints::current()));
        window.show();
        if (shown)
            shown(window);
        rc = app.exec();
    } // the window's jobs are cancelled here
    Worker::cancelAll();
    // A job that does not unwind in time (a stuck system call) must not keep the program alive, nor
    // meet the destruction of the globals it may still use: end the process as it is.
    if (!Worker::waitForAll(kUnwindMs))
        std::_Exit(rc);
    return rc;
}
