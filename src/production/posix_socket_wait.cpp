/*
 * Waits with poll until one socket is ready or the time runs out.
 */
#include <poll.h>

#include <cerrno>

#include "production/socket_wait.h"

namespace vesk::production {

SocketWait WaitSocket(int socket, bool forWrite, int milliseconds) {
    pollfd p{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&p, 1, milliseconds);
    if (ready > 0) return SocketWait::Ready;
    // A signal ends the wait early as TimedOut, so callers keep their own deadline.
    if (ready == 0 || errno == EINTR) return SocketWait::TimedOut;
    return SocketWait::Failed;
}

}  // namespace vesk::production
