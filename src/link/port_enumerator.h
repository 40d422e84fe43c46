#pragma once
// Lists the serial ports present, one entry text per port:
//
//   "<device path> #<driver>"      real ports, e.g. "/dev/ttyUSB0 #ftdi_sio"
//   "<pty path> #<name>"           virtual ports, e.g. "/dev/pts/3 #chipsim-1"
//
// The port name a connection opens is the entry up to its first blank
// (portNameOf). Real ports come from sysfs, ordered by tty name; virtual ports
// follow, ordered by name. A virtual port is a symlink named <name> in the
// virtual-port folder (virtualPortDir()) pointing at its pty, the way a
// virtual COM driver would register one; a link whose target is gone is a
// leftover and not listed. The folder is only read when it belongs to this
// user and nobody else may write to it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::link {

// The folder where simulators register their ptys:
// $XDG_RUNTIME_DIR/vesk-boottool/ports, else /tmp/vesk-boottool-<uid>/ports.
// Only computes the path; whoever registers creates it.
std::string virtualPortDir();

// The entry text up to its first blank: the path to open.
std::string portNameOf(std::string_view entry);

class PortEnumerator {
public:
    struct Roots {
        std::string sysClassTty = "/sys/class/tty";
        std::string dev = "/dev";
        std::string virtualDir = virtualPortDir();
    };
    // Whether the device node is a real UART; the default asks TIOCGSERIAL.
    // Only asked for ports of the legacy/serial-core drivers, which register a
    // tty for every possible port whether or not hardware is behind it.
    using UartProbe = std::function<bool(const std::string& devicePath)>;

    PortEnumerator();
    explicit PortEnumerator(Roots roots, UartProbe probe = {});

    // Empties `portNames`, appends one entry per port found and returns the count.
    int EnumerateSerialPorts(std::vector<std::string>& portNames) const;
    std::vector<std::string> entries() const;

private:
    Roots roots_;
    UartProbe probe_;
};

// TIOCGSERIAL on the node: true when it reports a UART type other than unknown.
bool hasRealUart(const std::string& devicePath);

}  // namespace vesk::link
