// Compiled against the rules floor's include root by a test: the rule engine and the shared types are
// found, the adapter contract above them is not.
#include "rules/RuleBook.h"
#include "base/EpisodeTable.h"
#include "sources/CrawlUtil.h"
