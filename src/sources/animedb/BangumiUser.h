#pragma once

#include <QString>

// The database's account a personal token belongs to, as /v0/me gives it.
struct BangumiUser {
    QString username; // the name in the user API's paths; the id as text when the user set none
    QString nickname;
};
