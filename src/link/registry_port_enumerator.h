#pragma once
// Lists the serial ports of a Windows machine from the system's serial-port
// table, HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: every value is one
// port, its name the device ("\Device\Serial0"), its data the port name
// ("COM1"). The entry text is "<port> #<device>" with the device name from its
// ninth character on ("COM1 #Serial0"), in the registry's value order.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::link {

struct RegistryPortTable {
    // Which predefined root key: the machine's, or the user's (tests).
    enum class Root { LocalMachine, CurrentUser };
    Root root = Root::LocalMachine;
    std::string subkey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
};

// One entry per value; none when the key is missing, unreadable or empty.
// Names and data of any length are read whole.
std::vector<std::string> RegistryPortEntries(const RegistryPortTable& table = {});

// Whether an entry is a built-in UART of the system's serial driver, whose
// devices are \Device\Serial0, \Device\Serial1, ... ("COM1 #Serial0").
bool IsBuiltInUartEntry(std::string_view entry);

}  // namespace vesk::link
