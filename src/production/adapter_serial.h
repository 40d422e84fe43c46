#pragma once
// The USB serial number of the adapter behind a port, as sysfs shows it:
// /sys/class/tty/<name>/device leads into the USB interface, whose parent
// device has a `serial` attribute. Ports without one (ptys, built-in UARTs,
// adapters without a serial number) give "".

#include <string>

namespace vesk::production {

std::string AdapterSerial(const std::string& portPath,
                          const std::string& sysClassTty = "/sys/class/tty");

}  // namespace vesk::production
