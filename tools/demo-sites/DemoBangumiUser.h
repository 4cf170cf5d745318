#pragma once

#include "LoopbackServer.h"

#include <QByteArray>

// The anime database's user API with one demo user, so that the account can be tried offline:
// /v0/me, the collections (a few series of the demo sites 在看 from the start), a subject's
// episodes, and the marks on subjects and episodes, kept while the demo runs. Only the demo token
// opens it; anything else is a 401. The second season of "少女剣士物語" numbers its episodes on from
// the first in "sort", as the database does.
class DemoBangumiUser {
public:
    static QByteArray token() { return "lumora-demo-token"; }
    static QByteArray username() { return "lumora_demo"; }

    // Answers a request of the user API; false leaves it to the rest of the database.
    static bool serve(const ServedRequest& request, ServedReply* reply);
    // Back to the start: the demo's first collections, no episode marked.
    static void reset();
    // Episodes of a demo subject as the database lists them; the season's first one at firstSort.
    static int firstSort(int subjectId);
};
