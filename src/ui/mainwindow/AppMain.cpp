#include "mainwindow/AppMain.h"

#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/Leftovers.h"
#include "mainwindow/SingleInstance.h"
#include "mainwindow/StartupProbe.h"
#include "base/UserPaths.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "base/NetContext.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <cstdio>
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

void prepareQtVersion() {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // On a dense screen the window scales like the desktop's other programs, pictures at its pixels
    // (Qt 6 always does).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#else
    // gstreamer plays the greeting with no sound device; Qt 6.4's ffmpeg back end crashed there.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
#endif
}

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
    prepareQtVersion();
    QApplication app(argc, argv);
    // Lets the desktop match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumora.Lumora"));

    // Resources are addressed relative to the working folder: the program works from the folder
    // that holds them (its own, or the installed one), and keeps the user's files where UserPaths says.
    UserPaths paths = UserPaths::locate(UserPaths::Environment::ofProcess());
    QDir::setCurrent(paths.resourceHome());
    paths.prepare();
    UserPaths::setCurrent(paths);

    SingleInstance instance(paths.configDir());
    switch (instance.start()) {
    case SingleInstance::Start::Raised:
        return 0;
    case SingleInstance::Start::Unanswered:
        // Started from a menu, no one reads standard error.
        std::fprintf(stderr, "lumora: %s\n", instance.problem().toLocal8Bit().constData());
        QMessageBox::warning(nullptr, QStringLiteral("Lumora"), instance.problem());
        return 1;
    case SingleInstance::Start::Run:
        break;
    }
    for (const QString& problem : {paths.problem(), instance.problem()})
        if (!problem.isEmpty())
            std::fprintf(stderr, "lumora: %s\n", problem.toLocal8Bit().constData());
    StartupProbe::installIfAsked();
    // Only now: another start's fresh temporaries are not ours to judge.
    Leftovers::removeStale();

    installFontSubstitutes();

    int rc = 0;
    {
        MainForm window(NetContext::standard(Endpoints::current()));
        instance.setWindow(&window);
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
