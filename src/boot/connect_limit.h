#pragma once
// How long a front end lets the connection wait for the boot loader at most.

namespace vesk::boot {

// A day: far below the clock's range, where a longer deadline would wrap
// round to an instant and end the connection before it began.
inline constexpr double kMaxConnectSeconds = 86400;

}  // namespace vesk::boot
