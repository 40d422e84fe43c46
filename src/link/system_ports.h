#pragma once
// The platform's serial ports, chosen by the build: PosixSerialDevice and the
// sysfs/virtual-port list on Linux, Win32SerialDevice and the registry's
// serial-port table on Windows. Front ends open and list ports through these
// two calls and stay free of platform code.

#include <memory>
#include <string>
#include <vector>

#include "link/serial_device.h"

namespace vesk::link {

// A closed device of the platform's backend.
std::unique_ptr<SerialDevice> MakeSystemSerialDevice();

// The entry texts of the ports present now, "<port> #<driver>", in the order
// the Port Number list gets them.
std::vector<std::string> SystemPortEntries();

// The entries `--port auto` chooses among: USB adapters and virtual ports
// when there is any, else the built-in UARTs. In list order.
std::vector<std::string> SystemPreferredPortEntries();

}  // namespace vesk::link
