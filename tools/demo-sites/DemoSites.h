#pragma once

#include "LoopbackServer.h"

// Plays every outside service with the sample catalogue. Works as an origin server and as an HTTP
// proxy: requests are dispatched by host name and path, so the endpoints keep realistic hosts.
class DemoSites {
public:
    static ServedReply handle(const ServedRequest& request);

    // Host names of the built-in endpoints that the demo plays.
    static QByteArray coverHost() { return "img.anime-site1.com"; }
    // Where the built-in endpoints put the release-notes page.
    static QByteArray releaseHost() { return "lumora.example.org"; }
    static QByteArray releasePath() { return "/releases.html"; }
    // A release-notes page whose newest version is not the program's, so the demo shows the notice.
    static QByteArray releaseNotesPage();

private:
    static ServedReply site1Search(const ServedRequest& request);
    static ServedReply cover(const ServedRequest& request);
};
