#pragma once
// Lists the serial ports present, one entry text per port:
//
//   "<device path> #<driver>"      real ports, e.g. "/dev/ttyUSB0 #ftdi_sio"
//   "<pty path> #<name>"           virtual ports, e.g. "/dev/pts/3 #chipsim-1"
//
// The port name a connection opens is the entry up to its first blank
// (PortNameOf). Real ports come from sysfs, ordered by tty name; virtual ports
// follow, ordered by name.
//
// Listing never opens a device node: opening a real UART raises DTR and RTS
// (resetting boards wired to DTR), and a port another program holds would
// fail the open and drop out of the list. Ports of the legacy serial-core
// drivers, which register a tty for every possible port whether or not
// hardware is behind it, are classified by their sysfs `type` attribute
// instead (0: no UART).
//
// A virtual port is a symlink named <name> in the virtual-port folder
// (VirtualPortDir()) pointing at its pty, the way a virtual COM driver would
// register one. Beside it, ".<name>.owner" may name the registering process
// (pid and start time, see OwnerRecord). A registration is a leftover and not
// listed when its pty is gone or its recorded owner no longer runs (a
// simulator killed with SIGKILL; its pty number may already serve another
// one). The folder is only read when it belongs to this user and nobody else
// may write to it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_entry.h"

namespace vesk::link {

// The folder where simulators register their ptys:
// $XDG_RUNTIME_DIR/vesk-boottool/ports, else /tmp/vesk-boottool-<uid>/ports.
// Only computes the path; whoever registers creates it.
std::string VirtualPortDir();

enum class PortKind {
    Adapter,  // USB-serial adapters and every other non-legacy driver
    Legacy,   // serial-core ports (8250 and the like) with a UART behind them
    Virtual,  // a registered pty (simulated chip)
};

struct PortEntry {
    std::string entry;
    PortKind kind;
    bool operator==(const PortEntry&) const = default;
};

class PortEnumerator {
public:
    struct Roots {
        std::string sysClassTty = "/sys/class/tty";
        std::string dev = "/dev";
        std::string virtualDir = VirtualPortDir();
    };

    PortEnumerator();
    explicit PortEnumerator(Roots roots);

    // Empties `portNames`, appends one entry per port found and returns the count.
    int EnumerateSerialPorts(std::vector<std::string>& portNames) const;
    std::vector<std::string> entries() const;
    std::vector<PortEntry> ports() const;

private:
    Roots roots_;
};

// The ports `--port auto` chooses among: the USB adapters and virtual ports
// when there is any, else the legacy ports. In the order given.
std::vector<PortEntry> PreferredPorts(const std::vector<PortEntry>& ports);

// Who registered a virtual port: its pid and the process's start time in
// clock ticks since boot (field 22 of /proc/<pid>/stat), which tells a
// reused pid apart.
struct OwnerRecord {
    long pid = 0;
    unsigned long long startTime = 0;
};

// The owner record's path for the registration symlink at `linkPath`.
std::string OwnerRecordPath(const std::string& linkPath);
// This process's record, as written to the owner file ("<pid> <start>\n").
std::optional<OwnerRecord> OwnRecord();
std::string OwnerRecordText(const OwnerRecord& record);
// False when the owner file at `recordPath` names a process that no longer
// runs; true when it runs or when there is no readable record.
bool OwnerRunning(const std::string& recordPath);

}  // namespace vesk::link
