#pragma once

#include "net/AddressPolicy.h"

#include <QString>

// What a source's video server wants to see before it sends the video: empty when it wants nothing.
struct PlayerHeaders {
    QString referer;
    QString userAgent;
    // The source asks for the groups spliced into its streams (ads) to be cut.
    bool cutAds = false;
    // Which video addresses the source may hand to a player or the download manager.
    AddressPolicy addressPolicy = AddressPolicy();

    bool isEmpty() const { return referer.isEmpty() && userAgent.isEmpty(); }
};
