/*
 * Builds a small copy of sysfs, /dev and the virtual-port folder under a temporary root and checks
 * what PortEnumerator lists from it. SetUp turns kTree into class folders, device folders and
 * driver links, then adds links to fake ptys with and without owner records. Inotify watches
 * confirm that listing opens no node. The last tests cover free functions that choose preferred
 * ports, cut the name out of an entry and locate the virtual-port folder.
 */
#include "link/port_enumerator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vesk::link {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

// A sysfs tree shaped like a 6.x kernel's: USB adapters with their USB driver,
// 8250 ports behind the generic "port" driver of the serial-base bus (one
// without a UART: type 0), an old kernel's direct serial8250 binding, a
// console without a device.
struct FakeTty {
    const char* name;
    const char* deviceDir;  // under sys/devices; nullptr: no device link
    const char* driver;     // driver bound to that device
    const char* type;       // the serial-core type attribute; nullptr: none
};

// Four of the six become ports: ttyS0 drops out for type 0 and tty0 for lack of a device. One type
// 4 ends in a line feed and the other does not, and both have to be accepted.
constexpr FakeTty kTree[] = {
    {"ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio", nullptr},
    {"ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm", nullptr},
    {"ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", "port", "0"},
    {"ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "port", "4"},
    {"ttyS2", "platform/old8250.2", "serial8250", "4\n"},
    {"tty0", nullptr, nullptr, nullptr},
};

// Every open of a file in `dir`, as inotify saw it.
class OpenRecorder {
public:
    // Records opens from here on, so it must be made after the test files are written.
    // Non-blocking, so that opened() stops at an empty queue instead of waiting.
    explicit OpenRecorder(const fs::path& dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenRecorder() { ::close(fd_); }
    std::set<std::string> opened() {
        std::set<std::string> names;
        // Aligned because event headers are read straight out of it.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                // An open of the folder itself carries no name and is left out, so listing the
                // folder does not count.
                if (ev->len > 0) names.insert(ev->name);
                // Events vary in length: len counts the name with its padding, so header plus len
                // reaches the next one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

class PortEnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vesk-enum-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path sys = root / "sys";
        fs::create_directories(sys / "class/tty");
        fs::create_directories(sys / "bus/drivers");
        fs::create_directories(root / "dev");
        for (const FakeTty& t : kTree) {
            const fs::path classDir = sys / "class/tty" / t.name;
            fs::create_directories(classDir);
            std::ofstream(root / "dev" / t.name).put('\n');
            if (t.type != nullptr) std::ofstream(classDir / "type") << t.type;
            // The class folder and the node have been made by now, so such an entry exists in both
            // places and lacks just its device.
            if (t.deviceDir == nullptr) continue;
            const fs::path device = sys / "devices" / t.deviceDir;
            fs::create_directories(device);
            // The driver folders are never created and these links dangle; the driver's name has
            // to come from the link's target.
            fs::create_directory_symlink(sys / "bus/drivers" / t.driver, device / "driver");
            fs::create_directory_symlink(device, classDir / "device");
        }
        // The serial8250 platform device and its ctrl layer above the ports.
        const fs::path platform = sys / "devices/platform/serial8250";
        // The loop above made this folder as a parent of ttyS0 and ttyS1. Going up from ttyS1 one
        // meets port, then ctrl, then serial8250, and the last is the name the listing must show.
        fs::create_directory_symlink(sys / "bus/drivers/serial8250", platform / "driver");
        fs::create_directory_symlink(sys / "bus/drivers/ctrl", platform / "serial8250:0/driver");

        fs::create_directories(root / "pts");
        std::ofstream(root / "pts/5").put('\n');
        std::ofstream(root / "pts/6").put('\n');
        fs::create_directories(root / "ports");
        fs::create_symlink(root / "pts/5", root / "ports/chipsim-a");
        std::ofstream(root / "ports/.chipsim-a.owner") << OwnerRecordText(*OwnRecord());
        // Relative to the ports folder, so it leads to the same pts/5; it has no owner record and
        // is still expected in the list.
        fs::create_symlink("../pts/5", root / "ports/chipsim-relative");
        // The target does not exist, so this one must not be listed.
        fs::create_symlink(root / "pts/77", root / "ports/chipsim-gone");
        std::ofstream(root / "ports/not-a-link").put('\n');
        // Killed simulators whose ptys now serve someone else: one whose pid
        // is free, one whose pid runs again (this process) but started later.
        fs::create_symlink(root / "pts/6", root / "ports/chipsim-killed");
        std::ofstream(root / "ports/.chipsim-killed.owner") << OwnerRecordText({DeadPid(), 1});
        fs::create_symlink(root / "pts/6", root / "ports/chipsim-pid-reused");
        std::ofstream(root / "ports/.chipsim-pid-reused.owner")
            << OwnerRecordText({::getpid(), OwnRecord()->startTime + 1});
    }
    void TearDown() override { fs::remove_all(root); }

    // The child is reaped before its pid is returned; as a zombie it would still occupy the pid.
    // _exit keeps it from running the test program's exit handlers.
    static long DeadPid() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    PortEnumerator enumerator() {
        return PortEnumerator({(root / "sys/class/tty").string(), (root / "dev").string(),
                               (root / "ports").string()});
    }
    std::string dev(const char* name) { return (root / "dev" / name).string(); }

    fs::path root;
};

TEST_F(PortEnumeratorTest, ListsRealPortsThenLiveVirtualPortsWithoutOpeningAnyNode) {
    OpenRecorder devOpens(root / "dev");
    OpenRecorder ptyOpens(root / "pts");
    // EnumerateSerialPorts must replace the old contents, not append to them.
    std::vector<std::string> portNames{"stale entry"};
    // Four real ports and two links to pts/5; the two virtual names of one pty count separately.
    EXPECT_EQ(enumerator().EnumerateSerialPorts(portNames), 6);
    const std::string pts = (root / "pts/5").string();
    EXPECT_EQ(portNames, (Entries{
                             dev("ttyACM0") + " #cdc_acm",
                             dev("ttyS1") + " #serial8250",  // UART, named by its platform driver
                             dev("ttyS2") + " #serial8250",
                             dev("ttyUSB0") + " #ftdi_sio",
                             pts + " #chipsim-a",
                             pts + " #chipsim-relative",
                         }));
    EXPECT_EQ(devOpens.opened(), std::set<std::string>{});
    EXPECT_EQ(ptyOpens.opened(), std::set<std::string>{});
}

TEST_F(PortEnumeratorTest, SaysWhichPortsAreLegacy) {
    const auto ports = enumerator().ports();
    ASSERT_EQ(ports.size(), 6u);
    const PortKind kinds[] = {PortKind::Adapter, PortKind::Legacy,  PortKind::Legacy,
                              PortKind::Adapter, PortKind::Virtual, PortKind::Virtual};
    for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i].kind, kinds[i]) << ports[i].entry;
}

TEST_F(PortEnumeratorTest, VirtualPortsOnlyFromAFolderOthersCannotWrite) {
    // With these bits set the two virtual ports vanish and the four real ones remain.
    fs::permissions(root / "ports", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    const Entries all = enumerator().entries();
    EXPECT_EQ(all.size(), 4u);
    for (const std::string& entry : all) EXPECT_EQ(entry.rfind(dev("tty"), 0), 0u) << entry;
}

TEST_F(PortEnumeratorTest, MissingFoldersGiveNoPorts) {
    // The real /dev exists, but without the class folder none of its nodes becomes a port.
    PortEnumerator::Roots roots{(root / "none").string(), "/dev", (root / "none2").string()};
    std::vector<std::string> portNames{"stale entry"};
    EXPECT_EQ(PortEnumerator(roots).EnumerateSerialPorts(portNames), 0);
    EXPECT_TRUE(portNames.empty());
}

// Legacy ports are dropped when any other kind is present, with the order of the rest kept: s0,
// sim, s1 gives sim. With nothing but legacy ports all stay.
TEST(PreferredPorts, AdaptersAndVirtualPortsBeforeLegacyPorts) {
    const PortEntry usb{"/dev/ttyUSB0 #ch341-uart", PortKind::Adapter};
    const PortEntry sim{"/dev/pts/3 #chipsim", PortKind::Virtual};
    const PortEntry s0{"/dev/ttyS0 #serial8250", PortKind::Legacy};
    const PortEntry s1{"/dev/ttyS1 #serial8250", PortKind::Legacy};
    using Ports = std::vector<PortEntry>;
    const std::pair<Ports, Ports> cases[] = {
        {{s0, usb}, {usb}},   {{s0, sim, s1}, {sim}}, {{usb, s0, sim}, {usb, sim}},
        {{s0, s1}, {s0, s1}}, {{s1}, {s1}},           {{}, {}},
    };
    for (const auto& [present, preferred] : cases) EXPECT_EQ(PreferredPorts(present), preferred);
}

TEST(PortNameOf, TakesTheTextUpToTheFirstBlank) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0 #ftdi_sio", "/dev/ttyUSB0"},
        {"/dev/pts/3 #chipsim 2", "/dev/pts/3"},
        {"/dev/ttyS0", "/dev/ttyS0"},
        {" #x", ""},
        {"", ""},
    };
    for (const auto& [entry, name] : cases) EXPECT_EQ(PortNameOf(entry), name) << entry;
}

TEST(VirtualPortDir, PrefersTheRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied, since setenv below may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(VirtualPortDir(), "/run/user/1234/vesk-boottool/ports");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(VirtualPortDir(), "/tmp/vesk-boottool-" + std::to_string(::getuid()) + "/ports");
    // If the variable was unset at the start, the unsetenv above has already restored that.
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace vesk::link
