#include "link/port_enumerator.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vesk::link {

namespace fs = std::filesystem;

namespace {

// Drivers that create a tty per possible port (8250 and, on newer kernels,
// every serial-core port bound to "port" on the serial-base bus).
bool isLegacyDriver(const std::string& driver) {
    return driver == "serial8250" || driver == "port" || driver == "serial";
}

std::string linkName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

// On serial-base the bound driver is the generic "port"; the driver worth
// showing sits on an ancestor device (serial8250, for example).
std::string displayDriver(const fs::path& device, const std::string& driver) {
    if (driver != "port") return driver;
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec) return driver;
    for (int up = 0; up < 4 && dir.has_parent_path() && dir != dir.root_path(); ++up) {
        dir = dir.parent_path();
        std::string name = linkName(dir / "driver");
        if (!name.empty() && name != "port" && name != "ctrl") return name;
    }
    return driver;
}

std::vector<std::string> sortedNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Anybody can create a folder under /tmp: only a folder that is ours and that
// nobody else may write to is trusted to name ports.
bool trustedFolder(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string virtualPortDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/vesk-boottool/ports";
    }
    return "/tmp/vesk-boottool-" + std::to_string(::getuid()) + "/ports";
}

std::string portNameOf(std::string_view entry) {
    return std::string(entry.substr(0, entry.find(' ')));
}

bool hasRealUart(const std::string& devicePath) {
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return real;
}

PortEnumerator::PortEnumerator() : PortEnumerator(Roots{}) {}

PortEnumerator::PortEnumerator(Roots roots, UartProbe probe)
    : roots_(std::move(roots)), probe_(probe ? std::move(probe) : UartProbe(hasRealUart)) {}

std::vector<std::string> PortEnumerator::entries() const {
    std::vector<std::string> out;
    const fs::path ttyRoot(roots_.sysClassTty);
    for (const std::string& name : sortedNames(ttyRoot)) {
        // Virtual consoles and ptys have no device/driver.
        const fs::path device = ttyRoot / name / "device";
        std::string driver = linkName(device / "driver");
        if (driver.empty()) continue;
        const std::string node = (fs::path(roots_.dev) / name).string();
        if (isLegacyDriver(driver) && !probe_(node)) continue;
        out.push_back(node + " #" + displayDriver(device, driver));
    }
    const fs::path virtualDir(roots_.virtualDir);
    if (!trustedFolder(virtualDir)) return out;
    for (const std::string& name : sortedNames(virtualDir)) {
        std::error_code ec;
        const fs::path link = virtualDir / name;
        if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
        fs::path target = fs::read_symlink(link, ec);
        if (ec) continue;
        if (target.is_relative()) target = virtualDir / target;
        if (!fs::exists(target, ec)) continue;  // its simulator is gone
        out.push_back(target.lexically_normal().string() + " #" + name);
    }
    return out;
}

int PortEnumerator::EnumerateSerialPorts(std::vector<std::string>& portNames) const {
    portNames = entries();
    return static_cast<int>(portNames.size());
}

}  // namespace vesk::link
