// Compiled against net's include root by a test: net's own headers are found, a header above net is
// not.
#include "net/HttpClient.h"
#include "base/Endpoints.h"
