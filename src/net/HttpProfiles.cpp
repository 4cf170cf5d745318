/*
 * Fills in the limits for page, resolver and cover requests; fields not set here keep the
 * HttpOptions defaults, such as the 20 second stall limit for pages.
 */
#include "net/HttpProfiles.h"

HttpProfiles HttpProfiles::standard(const QString& proxy) {
    HttpProfiles p;
    p.page.totalTimeoutMs = 30000;
    p.resolver.totalTimeoutMs = 15000;
    p.resolver.stallSeconds = 10;
    p.resolver.maxBodyBytes = 1024 * 1024; // a reply of one address
    p.cover.totalTimeoutMs = 20000;
    p.cover.maxBodyBytes = 16 * 1024 * 1024;
    for (HttpOptions* o : {&p.page, &p.resolver, &p.cover})
        o->proxy = proxy;
    return p;
}

HttpProfiles HttpProfiles::quick(const QString& proxy, long stallSeconds, long totalSeconds) {
    HttpProfiles p = standard(proxy);
    for (HttpOptions* o : {&p.page, &p.resolver, &p.cover}) {
        o->stallSeconds = stallSeconds;
        // Three seconds become 3000 ms; body caps stay as standard() set them.
        o->totalTimeoutMs = totalSeconds * 1000;
    }
    return p;
}
