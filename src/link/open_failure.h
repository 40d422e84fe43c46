#pragma once
// Why a port did not open, in words that name the fix. The open failure's own
// message ("Uart open fail ...") says that it failed; these lines follow it.

#include <optional>
#include <string>
#include <vector>

namespace vesk::link {

// Lines without line ends for the errno the device's open gave: for EACCES
// the group that may open the node and how to join it, for EBUSY/EAGAIN the
// program that holds it, for ENOENT/ENODEV/ENXIO that the adapter is gone.
// Empty for other errors. Reads the node's metadata and /proc, never opens
// the node. On Windows, which names no holder, the line gives the system's
// own error (`systemError`, the device's lastSystemError()) and its text.
std::vector<std::string> OpenFailureReasons(const std::string& portName, int error,
                                            unsigned long systemError);

struct PortHolder {
    long pid = 0;
    std::string name;  // the process's command name
};

// A process that has `portName` open (one of its descriptors names the node)
// or holds a flock on it (/proc/locks, readable for every user). Empty when
// none can be seen: another user's descriptors are hidden from non-root.
std::optional<PortHolder> FindPortHolder(const std::string& portName);

}  // namespace vesk::link
