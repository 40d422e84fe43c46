#pragma once
// termios2 for any line speed. glibc 2.36 has no struct termios2 and
// <asm/termbits.h> clashes with <termios.h>, so the kernel's layout is
// declared here, in the global namespace because TCGETS2/TCSETS2 from
// <sys/ioctl.h> name it as `struct termios2`.

#include <sys/ioctl.h>
#include <termios.h>

// The kernel's field names, so that it reads as the twin of struct termios.
// NOLINTBEGIN(readability-identifier-naming)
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
// NOLINTEND(readability-identifier-naming)

namespace vesk::link {

inline constexpr tcflag_t kBother = 0010000;  // speed is in c_ispeed/c_ospeed
inline constexpr int kInputSpeedShift = 16;   // IBSHIFT: input speed bits of c_cflag

}  // namespace vesk::link
