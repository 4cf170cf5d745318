// Compiled against the base floor's include root by a test: its own headers are found, a rule's
// header is not.
#include "base/TextUtil.h"
#include "base/Configuration.h"
#include "rules/Rule.h"
