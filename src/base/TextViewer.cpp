#include "base/TextViewer.h"

QString TextViewer::program() {
#ifdef Q_OS_WIN
    return QStringLiteral("notepad");
#else
    return QStringLiteral("xdg-open");
#endif
}
