#pragma once
// Waiting on a database connection's socket with a limit, so that no call
// into a server waits longer than its deadline. The build chooses the file:
// poll() on POSIX, WSAPoll() on Windows.

namespace vesk::production {

enum class SocketWait { Ready, TimedOut, Failed };

// Waits until `socket` can be read, or written with `forWrite`, for at most
// `milliseconds`. A socket the peer closed or that failed counts as Ready:
// the next read tells why.
SocketWait WaitSocket(int socket, bool forWrite, int milliseconds);

}  // namespace vesk::production
