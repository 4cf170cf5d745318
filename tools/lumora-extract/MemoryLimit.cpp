#include "MemoryLimit.h"

#include "rules/ExtractProcess.h"

#include <cstdlib>
#include <cstring>
#include <libxml/xmlmemory.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef LUMORA_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

long g_limitMiB = ExtractProcess::kMemoryLimitMiB;

void* mallocOrExit(size_t size) {
    void* p = std::malloc(size);
    if (!p && size > 0)
        MemoryLimit::exceeded();
    return p;
}

void* reallocOrExit(void* old, size_t size) {
    void* p = std::realloc(old, size);
    if (!p && size > 0)
        MemoryLimit::exceeded();
    return p;
}

char* strdupOrExit(const char* text) {
    char* p = strdup(text);
    if (!p)
        MemoryLimit::exceeded();
    return p;
}

#ifdef LUMORA_SANITIZED
// A sanitizer ends the process both for a finding and for its resident-size limit; the peak size
// tells the limit apart.
void onSanitizerDeath() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss >= g_limitMiB * 1024)
        MemoryLimit::exceeded();
}
#endif

} // namespace

void MemoryLimit::apply() {
    if (const char* given = std::getenv(ExtractProcess::kMemoryVariable)) {
        char* end = nullptr;
        const long mib = std::strtol(given, &end, 10);
        if (end != given && *end == '\0' && mib > 0 && mib <= 1024L * 1024)
            g_limitMiB = mib;
    }
#ifdef LUMORA_SANITIZED
    // The program passed the limit in ASAN_OPTIONS (hard_rss_limit_mb).
    __sanitizer_set_death_callback(onSanitizerDeath);
#else
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t bytes = rlim_t(g_limitMiB) << 20;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bytes)
        limit.rlim_max = bytes;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
#endif
    // libxml2 gives up quietly on a failed allocation and returns what it parsed so far.
    xmlMemSetup(std::free, mallocOrExit, reallocOrExit, strdupOrExit);
}

void MemoryLimit::exceeded() {
    _exit(ExtractProcess::kOutOfMemoryExit);
}
