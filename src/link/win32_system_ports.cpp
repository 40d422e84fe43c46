#include "link/registry_port_enumerator.h"
#include "link/system_ports.h"
#include "link/win32_serial_device.h"

namespace vesk::link {

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}

std::vector<std::string> SystemPortEntries() { return RegistryPortEntries(); }

}  // namespace vesk::link
