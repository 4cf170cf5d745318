// Compiled against the anime database's include root by a test: its client and the rule engine's JSON
// reading are found, the sources beside it are not.
#include "sources/animedb/BangumiApi.h"
#include "rules/JsonApi.h"
#include "sources/CrawlUtil.h"
