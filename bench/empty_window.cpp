// The start-up benchmark's yardstick: an empty window of the main window's initial size.
#include "mainwindow/StartupProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StartupProbe::installIfAsked();
    QWidget window;
    window.resize(992, 834);
    window.show();
    return app.exec();
}
