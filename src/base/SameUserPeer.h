#pragma once

#include <QtGlobal>

// Whether the program at the other end of a connected local socket runs as this user: only such a
// peer is told anything or believed. The user counts, not the process: the one we started may be a
// launcher script that forks the real program.
class SameUserPeer {
public:
    SameUserPeer() = delete;

    // descriptor: a connected local socket (QLocalSocket::socketDescriptor()). Where the system cannot
    // tell (Windows' pipes), true: the private folder alone keeps other users out there.
    static bool check(qintptr descriptor);
};
