/*
 * Turns the errno of a failed open into lines of advice. OpenFailureReasons chooses by errno: a
 * permission error compares the node's mode and group with the user's groups, a busy error looks
 * for the process that holds the node, and a vanished device gives a single line. The holder
 * search tries the kernel's lock table first and the descriptor links under /proc second. Nothing
 * is cached between calls, so an answer describes the system at the time of the call, which is a
 * little later than the failed open.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "link/link_messages.h"
#include "link/open_failure.h"

namespace vesk::link {

namespace fs = std::filesystem;

namespace {

constexpr const char kModemManager[] = "ModemManager";

// The first snprintf measures and the second prints. The measured length leaves out the
// terminator, so the buffer gets one byte more and the resize drops it again: "%d" with 42 gives n
// = 2, a 3-byte buffer and a 2-character result. Arguments pass through C varargs, so they must
// match the pattern's conversions, and a std::string has to go in as c_str().
template <typename... Args>
std::string Format(const char* pattern, Args... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.resize(static_cast<size_t>(n));
    return text;
}

// getpwuid returns static storage that a later call may overwrite, so the name is copied into the
// result at once. An id without a database entry shows as its number.
std::string UserName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
    return std::to_string(gid);
}

// The groups this process carries (fixed at login).
bool ProcessHasGroup(gid_t gid) {
    // POSIX leaves open whether getgroups lists the effective group, so it is tested separately.
    if (::getegid() == gid) return true;
    // Size 0 asks for the count alone. If that fails, n is -1, the second call fails as well, and
    // the result is false.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The groups the user database gives the user now.
bool DatabaseHasGroup(const std::string& user, gid_t primary, gid_t gid) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // When the buffer is too small, getgrouplist returns -1 and puts the needed count in n. A user
    // in 70 groups fails at 64, and the retry runs with 70.
    if (::getgrouplist(user.c_str(), primary, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (::getgrouplist(user.c_str(), primary, groups.data(), &n) < 0) return false;
    }
    return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::vector<std::string> PermissionReasons(const std::string& port) {
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) return {};
    const uid_t uid = ::getuid();
    const std::string user = UserName(uid);
    const std::string group = GroupName(st.st_gid);
    std::vector<std::string> lines;
    // Both group bits are needed, because joining the group cannot help without them: 0640 leaves
    // 0040 here, not 0060, and takes this branch. It has to come before the membership tests,
    // whose advice relies on the group having access.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        lines.push_back(Format(msg::kOwnerOnlyFmt, port.c_str(), UserName(st.st_uid).c_str(),
                               group.c_str(), static_cast<unsigned>(st.st_mode & 0777)));
    } else if (!ProcessHasGroup(st.st_gid) && DatabaseHasGroup(user, ::getgid(), st.st_gid)) {
        lines.push_back(Format(msg::kGroupNeedsLoginFmt, port.c_str(), user.c_str(), group.c_str(),
                               group.c_str()));
    } else {
        lines.push_back(Format(msg::kNotInGroupFmt, port.c_str(), group.c_str(), user.c_str()));
        lines.push_back(Format(msg::kAddToGroupFmt, group.c_str(), user.c_str()));
    }
    lines.push_back(msg::kUdevRule);
    return lines;
}

// The kernel cuts this name to 15 characters, so a longer name would not match in ProcessNamed;
// "ModemManager" has 12. A process that has ended meanwhile, or an unreadable file, gives "?".
std::string CommandName(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// The pty number of a /dev/pts/N node, or -1.
int PtyIndex(const fs::path& node) {
    // "/dev/pts/3" gives 3; "/dev/pts/ptmx" fails the digit test and "/dev/ttyUSB0" the folder
    // test, so both give -1.
    if (node.parent_path() != "/dev/pts") return -1;
    const std::string n = node.filename().string();
    if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) return -1;
    return std::stoi(n);
}

bool IsPtyMasterOf(const fs::path& fdInfo, int index) {
    std::ifstream in(fdInfo);
    for (std::string line; std::getline(in, line);) {
        // The label is 10 characters long, and stoi skips the blank space between it and the
        // number.
        if (line.rfind("tty-index:", 0) == 0) return std::stoi(line.substr(10)) == index;
    }
    return false;
}

// Another process with a descriptor that names the node. The pty's own
// server (the simulator holds the master and keeps the node open too) is no
// holder. Other users' descriptors cannot be read unless we are root.
std::optional<long> DescriptorHolder(const fs::path& node) {
    const int index = PtyIndex(node);
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pidText = proc->path().filename().string();
        // Our own process is left out so that it is not reported as the holder, and so are entries
        // such as "/proc/meminfo" that are not processes.
        if (pidText.empty() || pidText == self ||
            !std::all_of(pidText.begin(), pidText.end(), ::isdigit))
            continue;
        bool holds = false, serves = false;
        std::error_code fdEc;
        // A descriptor folder that may not be read sets fdEc and ends this inner loop; the search
        // goes on with the next process.
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc); !fdEc && fd != end;
             fd.increment(fdEc)) {
            std::error_code linkEc;
            const fs::path target = fs::read_symlink(fd->path(), linkEc);
            if (target == node) holds = true;
            if (index >= 0 && target.filename() == "ptmx" &&
                IsPtyMasterOf(proc->path() / "fdinfo" / fd->path().filename(), index))
                serves = true;
        }
        // Decided after the process's whole descriptor list is read: the master may be listed
        // after the node, and returning at the first match would then name the simulator.
        if (holds && !serves) return std::stol(pidText);
    }
    return std::nullopt;
}

// A running process by command name (readable for every user).
std::optional<long> ProcessNamed(const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pidText = proc->path().filename().string();
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), ::isdigit)) continue;
        if (CommandName(std::stol(pidText)) == name) return std::stol(pidText);
    }
    return std::nullopt;
}

// A flock on the node ("1: FLOCK  ADVISORY  WRITE 812 00:05:123 0 EOF"); the
// file is readable for everybody and names device and inode.
std::optional<long> LockHolder(const fs::path& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return std::nullopt;
    // Built the way /proc/locks prints it, with major and minor in hex and the inode in decimal:
    // 0, 5 and 123 give "00:05:123". st_dev is the file system that contains the node, not the
    // device the node stands for.
    const std::string id = Format("%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // Waiters ("->") hold nothing.
        if (w.size() < 6 || w[1] == "->") continue;
        // Counting from 0, word 4 is the pid and word 5 the file id. A waiter's line has "->" as
        // word 1, which shifts the rest by one.
        if (w[5] == id) return std::stol(w[4]);
    }
    return std::nullopt;
}

}  // namespace

// Descriptor links show resolved paths, so a symlink to the port must be resolved before the two
// searches compare against it. A node that no longer exists gives no holder.
std::optional<PortHolder> FindPortHolder(const std::string& portName) {
    std::error_code ec;
    const fs::path node = fs::canonical(portName, ec);
    if (ec) return std::nullopt;
    // The flock is what stops our own open (and other copies of this tool);
    // descriptors name holders that use TIOCEXCL alone.
    auto pid = LockHolder(node);
    if (!pid) pid = DescriptorHolder(node);
    if (!pid) return std::nullopt;
    return PortHolder{*pid, CommandName(*pid)};
}

std::vector<std::string> OpenFailureReasons(const std::string& portName, int error,
                                            unsigned long /*systemError*/) {
    switch (error) {
        case EACCES:
        case EPERM:
            return PermissionReasons(portName);
        case EBUSY:
        // A non-blocking flock that meets another lock fails with EWOULDBLOCK, which is EAGAIN on
        // Linux, so both values mean that the port is in use.
        case EAGAIN: {
            const auto holder = FindPortHolder(portName);
            if (!holder) {
                // Its descriptors are hidden from us, but its name is not.
                if (const auto mm = ProcessNamed(kModemManager))
                    return {Format(msg::kMaybeModemManagerFmt, portName.c_str(), *mm),
                            msg::kHeldByModemManager};
                return {Format(msg::kInUseFmt, portName.c_str(), portName.c_str())};
            }
            std::vector<std::string> lines{
                Format(msg::kHeldByFmt, portName.c_str(), holder->name.c_str(), holder->pid)};
            if (holder->name == kModemManager) lines.push_back(msg::kHeldByModemManager);
            return lines;
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return {Format(msg::kPortGoneFmt, portName.c_str())};
        default:
            return {};
    }
}

}  // namespace vesk::link
