#include "link/port_enumerator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vesk::link {

namespace fs = std::filesystem;

namespace {

// Drivers that create a tty per possible port (8250 and, on newer kernels,
// every serial-core port bound to "port" on the serial-base bus).
bool IsLegacyDriver(const std::string& driver) {
    return driver == "serial8250" || driver == "port" || driver == "serial";
}

std::string LinkName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

// On serial-base the bound driver is the generic "port"; the driver worth
// showing sits on an ancestor device (serial8250, for example).
std::string DisplayDriver(const fs::path& device, const std::string& driver) {
    if (driver != "port") return driver;
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec) return driver;
    for (int up = 0; up < 4 && dir.has_parent_path() && dir != dir.root_path(); ++up) {
        dir = dir.parent_path();
        std::string name = LinkName(dir / "driver");
        if (!name.empty() && name != "port" && name != "ctrl") return name;
    }
    return driver;
}

// The serial-core `type` attribute: 0 (PORT_UNKNOWN) when no UART answered
// at the port's address. An attribute that cannot be read says nothing, and
// the port stays listed.
bool MayHaveUart(const fs::path& ttyDir) {
    std::ifstream in(ttyDir / "type");
    int type = -1;
    return !(in >> type) || type != 0;
}

std::vector<std::string> SortedNames(const fs::path& dir) {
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
bool TrustedFolder(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Field 22 of /proc/<pid>/stat; the name in field 2 may hold blanks and
// parentheses, so counting starts after its last ')'.
std::optional<unsigned long long> StartTimeOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int n = 3; n < 22; ++n) fields >> field;
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

}  // namespace

std::string VirtualPortDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/vesk-boottool/ports";
    }
    return "/tmp/vesk-boottool-" + std::to_string(::getuid()) + "/ports";
}

std::string OwnerRecordPath(const std::string& linkPath) {
    const fs::path link(linkPath);
    std::string name(1, '.');
    name.append(link.filename().string()).append(".owner");
    return (link.parent_path() / name).string();
}

std::optional<OwnerRecord> OwnRecord() {
    const long pid = ::getpid();
    const auto start = StartTimeOf(pid);
    if (!start) return std::nullopt;
    return OwnerRecord{pid, *start};
}

std::string OwnerRecordText(const OwnerRecord& record) {
    return std::to_string(record.pid) + " " + std::to_string(record.startTime) + "\n";
}

bool OwnerRunning(const std::string& recordPath) {
    std::ifstream in(recordPath);
    OwnerRecord record;
    if (!(in >> record.pid >> record.startTime) || record.pid <= 0) return true;
    const auto start = StartTimeOf(record.pid);
    return start && *start == record.startTime;
}

PortEnumerator::PortEnumerator() : PortEnumerator(Roots{}) {}

PortEnumerator::PortEnumerator(Roots roots) : roots_(std::move(roots)) {}

std::vector<PortEntry> PortEnumerator::ports() const {
    std::vector<PortEntry> out;
    const fs::path ttyRoot(roots_.sysClassTty);
    for (const std::string& name : SortedNames(ttyRoot)) {
        // Virtual consoles and ptys have no device/driver.
        const fs::path device = ttyRoot / name / "device";
        std::string driver = LinkName(device / "driver");
        if (driver.empty()) continue;
        const bool legacy = IsLegacyDriver(driver);
        if (legacy && !MayHaveUart(ttyRoot / name)) continue;
        const std::string node = (fs::path(roots_.dev) / name).string();
        out.push_back({node + " #" + DisplayDriver(device, driver),
                       legacy ? PortKind::Legacy : PortKind::Adapter});
    }
    const fs::path virtualDir(roots_.virtualDir);
    if (!TrustedFolder(virtualDir)) return out;
    for (const std::string& name : SortedNames(virtualDir)) {
        std::error_code ec;
        const fs::path link = virtualDir / name;
        if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
        fs::path target = fs::read_symlink(link, ec);
        if (ec) continue;
        if (target.is_relative()) target = virtualDir / target;
        // Its simulator is gone: the pty with it, or at least the process
        // (the pty number may serve a newer simulator by now).
        if (!fs::exists(target, ec) || !OwnerRunning(OwnerRecordPath(link.string()))) continue;
        out.push_back({target.lexically_normal().string() + " #" + name, PortKind::Virtual});
    }
    return out;
}

std::vector<std::string> PortEnumerator::entries() const {
    std::vector<std::string> out;
    for (auto& port : ports()) out.push_back(std::move(port.entry));
    return out;
}

int PortEnumerator::EnumerateSerialPorts(std::vector<std::string>& portNames) const {
    portNames = entries();
    return static_cast<int>(portNames.size());
}

std::vector<PortEntry> PreferredPorts(const std::vector<PortEntry>& ports) {
    std::vector<PortEntry> preferred, legacy;
    for (const auto& port : ports)
        (port.kind == PortKind::Legacy ? legacy : preferred).push_back(port);
    return preferred.empty() ? legacy : preferred;
}

}  // namespace vesk::link
