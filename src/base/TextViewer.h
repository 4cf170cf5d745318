#pragma once

#include <QString>

// The program that shows a text file to the user: notepad on Windows, elsewhere the desktop's own
// application for text files.
class TextViewer {
public:
    TextViewer() = delete;
    static QString program();
};
