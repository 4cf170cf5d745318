#include "base/SameUserPeer.h"

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#elif !defined(Q_OS_WIN)
#include <sys/types.h>
#include <unistd.h>
#endif

bool SameUserPeer::check(qintptr descriptor) {
#if defined(Q_OS_WIN)
    Q_UNUSED(descriptor)
    return true;
#else
    if (descriptor < 0)
        return false;
#if defined(Q_OS_LINUX)
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid(int(descriptor), &uid, &gid) == 0 && uid == geteuid();
#endif
#endif
}
