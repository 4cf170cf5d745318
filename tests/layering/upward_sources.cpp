// Compiled against the sources floor's include root by a test: the adapters and rules are found, the
// store above them is not.
#include "sources/CrawlUtil.h"
#include "rules/Rule.h"
#include "library/HistoryStore.h"
