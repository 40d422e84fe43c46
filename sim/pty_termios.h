#pragma once
// termios2 access for any line speed. glibc 2.36 has no struct termios2 and
// <asm/termbits.h> clashes with <termios.h>, so the kernel's layout is
// declared here; TCGETS2/TCSETS2 name it as `struct termios2`.

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>

namespace vesk::sim {

struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

inline constexpr tcflag_t kBother = 0x1000;  // speed given in c_ispeed/c_ospeed

inline int GetTermios2(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t); }
inline int SetTermios2(int fd, const termios2& t) { return ioctl(fd, TCSETS2, &t); }

// Output speed of the line, whatever way it was set.
inline uint32_t LineBaud(int fd) {
    termios2 t{};
    return GetTermios2(fd, t) == 0 ? t.c_ospeed : 0;
}

// Raw 8N1 at `baud` (what a serial host sets on open). Returns 0 or -1.
inline int SetRawBaud(int fd, uint32_t baud) {
    termios2 t{};
    if (GetTermios2(fd, t) != 0) return -1;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | kBother;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return SetTermios2(fd, t);
}

}  // namespace vesk::sim
