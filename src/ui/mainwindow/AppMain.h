#pragma once

#include <functional>

class MainForm;

// The program from start to end: application, window, event loop, and an exit that waits for no
// worker. shown runs once the window is on screen (tests drive the window from there).
int runProgram(int argc, char** argv, const std::function<void(MainForm&)>& shown = {});

// What the Qt version in use needs before the application exists (high-DPI scaling, sound back end).
void prepareQtVersion();

// Maps the font families the windows name to an installed family with Chinese glyphs. Needs the
// application; the windows' fixed geometry is measured in the result.
void installFontSubstitutes();
