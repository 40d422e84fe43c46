#include "production/adapter_serial.h"

#include <filesystem>
#include <fstream>

namespace vesk::production {

namespace fs = std::filesystem;

// How far up from the tty's device the USB device may sit (interface, then
// device; some drivers add a port level in between).
constexpr int kLevelsUp = 4;

std::string AdapterSerial(const std::string& portPath, const std::string& sysClassTty) {
    std::error_code ec;
    const std::string name = fs::path(portPath).filename().string();
    fs::path dir = fs::canonical(fs::path(sysClassTty) / name / "device", ec);
    if (ec) return {};
    for (int level = 0; level <= kLevelsUp && !dir.empty() && dir != dir.root_path(); ++level) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "serial", ec)) {
            std::ifstream file(dir / "serial");
            std::string serial;
            std::getline(file, serial);
            while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\r'))
                serial.pop_back();
            return serial;
        }
        dir = dir.parent_path();
    }
    return {};
}

}  // namespace vesk::production
