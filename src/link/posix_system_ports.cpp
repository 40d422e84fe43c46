/*
 * Binds the platform-neutral calls to PosixSerialDevice and PortEnumerator. Each listing call
 * builds a fresh enumerator, so no list is kept here between calls.
 */
#include "link/port_enumerator.h"
#include "link/posix_serial_device.h"
#include "link/system_ports.h"

namespace vesk::link {

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

std::vector<std::string> SystemPortEntries() { return PortEnumerator().entries(); }

std::vector<std::string> SystemPreferredPortEntries() {
    std::vector<std::string> out;
    for (const PortEntry& p : PreferredPorts(PortEnumerator().ports())) out.push_back(p.entry);
    return out;
}

}  // namespace vesk::link
