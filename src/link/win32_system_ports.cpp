/*
 * Supplies the Windows side of the port factory: serial devices are Win32SerialDevice objects, and
 * port names come from the registry enumerator, read afresh on each call.
 */
#include "link/registry_port_enumerator.h"
#include "link/system_ports.h"
#include "link/win32_serial_device.h"

namespace vesk::link {

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}

std::vector<std::string> SystemPortEntries() { return RegistryPortEntries(); }

std::vector<std::string> SystemPreferredPortEntries() {
    const std::vector<std::string> all = RegistryPortEntries();
    std::vector<std::string> preferred;
    for (const std::string& entry : all) {
        if (!IsBuiltInUartEntry(entry)) preferred.push_back(entry);
    }
    // With only built-in UARTs present, the full list is returned, so it is empty only when no
    // port exists.
    return preferred.empty() ? all : preferred;
}

}  // namespace vesk::link
