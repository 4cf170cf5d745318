// Compiled against the library floor's include root by a test: the store is found, the player above
// it is not.
#include "library/HistoryStore.h"
#include "player/VideoUtil.h"
