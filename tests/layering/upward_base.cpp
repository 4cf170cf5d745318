// Compiled against the base floor's include root by a test: its own headers are found, a source's
// header is not.
#include "Utils/TextUtil.h"
#include "Configuration.h"
#include "rules/Rule.h"
