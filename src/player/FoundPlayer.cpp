#include "player/FoundPlayer.h"

#include <QStandardPaths>

QString FoundPlayer::main() {
    return QStandardPaths::findExecutable(QStringLiteral("mpv"));
}

QString FoundPlayer::backup() {
    return QStandardPaths::findExecutable(QStringLiteral("vlc"));
}
