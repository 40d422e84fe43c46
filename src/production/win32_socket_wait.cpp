/*
 * Waits until one socket can be read or written, using WSAPoll with a limit in milliseconds.
 */
#include <winsock2.h>

#include "production/socket_wait.h"

namespace vesk::production {

SocketWait WaitSocket(int socket, bool forWrite, int milliseconds) {
    WSAPOLLFD p{static_cast<SOCKET>(socket), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM),
                0};
    const int ready = ::WSAPoll(&p, 1, milliseconds);
    // Errors and hang-ups count as ready too; the next socket call reports them.
    if (ready > 0) return SocketWait::Ready;
    if (ready == 0) return SocketWait::TimedOut;
    return SocketWait::Failed;
}

}  // namespace vesk::production
