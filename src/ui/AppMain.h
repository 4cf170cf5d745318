#pragma once

#include <functional>

class MainForm;

// The program from start to end: application, window, event loop, and an exit that waits for no
// worker. shown runs once the window is on screen (tests drive the window from there).
int runProgram(int argc, char** argv, const std::function<void(MainForm&)>& shown = {});
