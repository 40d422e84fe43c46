#include "link/port_enumerator.h"
#include "link/posix_serial_device.h"
#include "link/system_ports.h"

namespace vesk::link {

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

std::vector<std::string> SystemPortEntries() { return PortEnumerator().entries(); }

}  // namespace vesk::link
