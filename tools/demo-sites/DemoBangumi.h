#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

// The public anime database with a small catalogue of its own: this season's calendar, a subject
// search and the subjects' pictures. Every series the other demo sites carry is a subject here, with
// the year its site gives, so that a series' facts can be matched by title and year; every weekday
// of the calendar holds a title the demo sites find by its Chinese name and one they find only by
// its original name.
class DemoBangumi {
public:
    static QByteArray apiHost() { return "api.bgm.tv"; }
    static QByteArray pictureHost() { return "lain.bgm.tv"; }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);

    // Seven weekdays, Monday first, each with the subjects airing that day.
    static QByteArray calendar();
    // Subjects whose name or Chinese name holds the keyword, white space and case aside; those
    // equal to it come first.
    static QByteArray searchReply(const QString& keyword, int limit, int offset);
    // Empty when there is no such subject.
    static QByteArray subject(int id);
};
