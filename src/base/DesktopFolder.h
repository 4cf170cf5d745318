#pragma once

#include <QString>

// Where the user's desktop is: the registry's Shell Folders value on Windows, elsewhere the desktop
// location of the user's settings (XDG user dirs on Linux).
class DesktopFolder {
public:
    DesktopFolder() = delete;
    // Throws Failure when none is known.
    static QString get_desktop();
};
