#include "Utils/VideoUtil.h"

#include "Configuration.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>

QPointer<QThread> VideoUtil::play(const QString& link, const LogSink& log) {
    const Configuration* config = Configuration::getInstance();
    return play(link, config->player_pot_path, config->player_vlc_path, log);
}

QPointer<QThread> VideoUtil::play(const QString& link, const std::optional<QString>& potPath,
                                  const std::optional<QString>& vlcPath, const LogSink& log) {
    const bool playlist = isPlaylist(link);
    const std::optional<QString> program = playlist ? vlcPath : potPath;

    QThread* worker = QThread::create([link, program, playlist, log] {
        auto say = [&log](const QString& message) {
            if (log)
                log(message);
        };
        try {
            if (!isSafeLink(link)) {
                say(QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。"));
                return;
            }
            if (!program || program->isEmpty()) {
                say(playlist ? QStringLiteral("未设置备用播放器（用于 m3u8 视频），无法播放。")
                             : QStringLiteral("未设置主播放器，无法播放。"));
                return;
            }
            QProcess player;
            player.setProgram(*program);
            player.setArguments({link});
            // Nobody reads the player's output; buffering it would grow for as long as it plays.
            player.setStandardInputFile(QProcess::nullDevice());
            player.setStandardOutputFile(QProcess::nullDevice());
            player.setStandardErrorFile(QProcess::nullDevice());
            player.start();
            if (!player.waitForStarted(-1)) {
                say(QStringLiteral("无法启动播放器“%1”：%2").arg(*program, player.errorString()));
                return;
            }
            player.waitForFinished(-1);
        } catch (...) {
            say(QStringLiteral("启动播放器时出错。"));
        }
    });
    worker->setObjectName(QStringLiteral("播放"));
    // Called from a short-lived worker, the handle would belong to a thread whose event loop never
    // runs its deleteLater; the application thread outlives every player.
    if (QCoreApplication* app = QCoreApplication::instance())
        worker->moveToThread(app->thread());
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QPointer<QThread> handle(worker);
    worker->start();
    return handle;
}

bool VideoUtil::isPlaylist(const QString& link) {
    return link.right(5).toLower() == QLatin1String(".m3u8");
}

bool VideoUtil::isSafeLink(const QString& link) {
    for (const QChar c : link) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    if (!link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(link);
    return url.isValid() && !url.host().isEmpty();
}
