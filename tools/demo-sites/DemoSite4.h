#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

// The third site's pages behind a verification page: a search or series page asked without a pass
// shows a code drawn in an image and a form for it; the right code earns a pass cookie that lasts
// kPassSeconds. One visitor at a time: the code is the one the last image showed.
class DemoSite4 {
public:
    static QByteArray host() { return "www.dm4-verify.net"; }
    static constexpr int kPassSeconds = 600;
    static constexpr char kPassCookie[] = "dm4pass";

    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);
    // The code the last image showed, as a user reading it would type it; empty before any.
    static QString shownCode();
    // Forgets every pass given (a pass that ran out).
    static void expirePasses();

    static QByteArray challengePage();
    // The code as seven-segment digits, drawn without fonts (the demo runs without a display).
    static QByteArray codeImage(const QString& digits);
};
