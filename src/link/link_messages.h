#pragma once
// Diagnostic lines of the serial link, one per failure. "%d" is the errno
// value of the failing call.

namespace vesk::link::msg {

inline constexpr const char kOpenError[] = "Open SerialPort error %d\n";
inline constexpr const char kWriteTimeout[] = "Write timeout\n";
inline constexpr const char kWriteError[] = "Write error %d\n";
inline constexpr const char kReadTimeout[] = "Read timeout\n";
inline constexpr const char kReadError[] = "Read error %d\n";
// The port is open but refused its line settings (for example a baud rate
// the driver cannot make); it still counts as opened.
inline constexpr const char kSettingsError[] = "Set SerialPort %u baud error %d\n";

// Why a port did not open, one line each, shown after the open failure's own
// message. printf formats; the device path comes first in each.
// EACCES, the usual case: the node's group may open it, the user is not in it.
inline constexpr char kNotInGroupFmt[] =
    "%s: permission denied: the device belongs to group %s, and user %s is not in it.";
inline constexpr char kAddToGroupFmt[] =
    "Add the user to it with `sudo usermod -aG %s %s`, then log out and in again: a group "
    "takes effect with a new login.";
// The user is in the group, but this login started before that.
inline constexpr char kGroupNeedsLoginFmt[] =
    "%s: permission denied: user %s is in group %s, but this login started before that; log "
    "out and in again (or start a shell with `newgrp %s`).";
// The node's group may not open it either: only its owner (or root) can.
inline constexpr char kOwnerOnlyFmt[] =
    "%s: permission denied: only its owner %s may open it (group %s, mode %03o).";
inline constexpr char kUdevRule[] =
    "The vesk-boottool package installs a udev rule (/usr/lib/udev/rules.d/"
    "60-vesk-boottool.rules) that gives FTDI, CP210x, CH340 and PL2303 adapters to group dialout "
    "and keeps ModemManager off them; replug the adapter once it is installed.";
// EBUSY / EAGAIN: another program holds the port.
inline constexpr char kHeldByFmt[] = "%s is in use: held by %s (pid %ld).";
inline constexpr char kHeldByModemManager[] =
    "ModemManager probes serial ports it takes for modems; the udev rule of the vesk-boottool "
    "package tells it to leave USB-serial adapters alone (replug the adapter), or stop it with "
    "`sudo systemctl stop ModemManager`.";
inline constexpr char kMaybeModemManagerFmt[] =
    "%s is in use by a program this user cannot see; ModemManager (pid %ld) is running and "
    "opens new serial ports to probe them.";
inline constexpr char kInUseFmt[] =
    "%s is in use by another program, which this user cannot see (`sudo fuser -v %s` names it).";
// ENOENT, ENODEV, ENXIO.
inline constexpr char kPortGoneFmt[] =
    "%s is not there: the adapter was unplugged, or the port name is wrong.";

// Windows: the port, the system's text of its error and the error's number.
inline constexpr char kWin32InUseFmt[] =
    "%s is in use by another program, or this user may not open it: %s (error %lu).";
inline constexpr char kWin32OpenFailedFmt[] = "%s did not open: %s (error %lu).";

}  // namespace vesk::link::msg
