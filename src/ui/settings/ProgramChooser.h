#pragma once

#include <QString>

class QWidget;

// Asks for a program file with the file-open dialog, starting in the working folder. kind names it
// in the filter ("播放器", "下载器"). Empty when the user cancelled.
QString chooseProgram(QWidget* parent, const QString& title, const QString& kind);
