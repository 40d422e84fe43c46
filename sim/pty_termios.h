#pragma once
// Line settings of a pty end at any speed, through the link's termios2.

#include <cstdint>

#include "link/termios2.h"

namespace vesk::sim {

inline int GetTermios2(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t); }
inline int SetTermios2(int fd, const termios2& t) { return ioctl(fd, TCSETS2, &t); }

// Raw 8N1 at `baud`, as a serial host sets it on open. Returns 0 or -1.
inline int SetRawBaud(int fd, uint32_t baud) {
    termios2 t{};
    if (GetTermios2(fd, t) != 0) return -1;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | link::kBother;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return SetTermios2(fd, t);
}

}  // namespace vesk::sim
