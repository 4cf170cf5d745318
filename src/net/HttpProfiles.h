#pragma once

#include "net/HttpTypes.h"

// The limits of each kind of request, made once where the program is put together and handed to
// whatever makes requests.
struct HttpProfiles {
    HttpOptions page;               // search replies, catalogue pages, scripts
    HttpOptions resolver;           // the link resolver, asked while the user waits for a player
    HttpOptions cover;              // cover pictures
    int coverTransfersPerHost = 16; // cover downloads from one site at once

    // The program's limits, every request through proxy (empty: the environment's).
    static HttpProfiles standard(const QString& proxy = QString());
    // The same with every limit scaled down for tests: stall and total time in seconds.
    static HttpProfiles quick(const QString& proxy, long stallSeconds, long totalSeconds);
};
