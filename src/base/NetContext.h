#pragma once

#include "base/Endpoints.h"
#include "net/HttpProfiles.h"

// What every part that talks to the outside needs: the addresses and the request limits. Made once
// where the program is put together and handed down.
struct NetContext {
    Endpoints endpoints;
    HttpProfiles http;

    // The program's limits, with the endpoints' proxy for every request.
    static NetContext standard(const Endpoints& endpoints) {
        return {endpoints, HttpProfiles::standard(endpoints.proxy)};
    }
};
