// Compiled against the player floor's include root by a test: the launcher is found, a window is not.
#include "player/VideoUtil.h"
#include "mainwindow/MainForm.h"
