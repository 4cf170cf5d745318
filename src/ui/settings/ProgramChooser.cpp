#include "settings/ProgramChooser.h"

#include <QFileDialog>

QString chooseProgram(QWidget* parent, const QString& title, const QString& kind) {
#ifdef Q_OS_WIN
    const QString filter = kind + QStringLiteral(" (*exe);");
#else
    // Programs here have no extension (mpv, vlc), so every file is offered.
    const QString filter = kind + QStringLiteral(" (*)");
#endif
    return QFileDialog::getOpenFileName(parent, title, QStringLiteral("./"), filter);
}
