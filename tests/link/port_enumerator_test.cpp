#include "link/port_enumerator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vesk::link {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

// A sysfs tree shaped like a 6.x kernel's: USB adapters with their USB driver,
// 8250 ports behind the generic "port" driver of the serial-base bus, an old
// kernel's direct serial8250 binding, a console without a device.
struct FakeTty {
    const char* name;
    const char* deviceDir;  // under sys/devices; nullptr: no device link
    const char* driver;     // driver bound to that device
};

constexpr FakeTty kTree[] = {
    {"ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio"},
    {"ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm"},
    {"ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", "port"},
    {"ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "port"},
    {"ttyS2", "platform/old8250.2", "serial8250"},
    {"tty0", nullptr, nullptr},
};

class PortEnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vesk-enum-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path sys = root / "sys";
        fs::create_directories(sys / "class/tty");
        fs::create_directories(sys / "bus/drivers");
        for (const FakeTty& t : kTree) {
            const fs::path classDir = sys / "class/tty" / t.name;
            fs::create_directories(classDir);
            if (t.deviceDir == nullptr) continue;
            const fs::path device = sys / "devices" / t.deviceDir;
            fs::create_directories(device);
            fs::create_directory_symlink(sys / "bus/drivers" / t.driver, device / "driver");
            fs::create_directory_symlink(device, classDir / "device");
        }
        // The serial8250 platform device and its ctrl layer above the ports.
        const fs::path platform = sys / "devices/platform/serial8250";
        fs::create_directory_symlink(sys / "bus/drivers/serial8250", platform / "driver");
        fs::create_directory_symlink(sys / "bus/drivers/ctrl", platform / "serial8250:0/driver");

        fs::create_directories(root / "pts");
        std::ofstream(root / "pts/5").put('\n');
        fs::create_directories(root / "ports");
        fs::create_symlink(root / "pts/5", root / "ports/chipsim-a");
        fs::create_symlink("../pts/5", root / "ports/chipsim-relative");
        fs::create_symlink(root / "pts/77", root / "ports/chipsim-gone");
        std::ofstream(root / "ports/not-a-link").put('\n');
    }
    void TearDown() override { fs::remove_all(root); }

    PortEnumerator enumerator() {
        PortEnumerator::Roots roots{(root / "sys/class/tty").string(), "/dev",
                                    (root / "ports").string()};
        return PortEnumerator(roots, [this](const std::string& node) {
            probed.insert(node);
            return node == "/dev/ttyS1" || node == "/dev/ttyS2";
        });
    }

    fs::path root;
    std::set<std::string> probed;
};

TEST_F(PortEnumeratorTest, ListsRealPortsThenVirtualPorts) {
    std::vector<std::string> portNames{"stale entry"};
    EXPECT_EQ(enumerator().EnumerateSerialPorts(portNames), 6);
    const std::string pts = (root / "pts/5").string();
    EXPECT_EQ(portNames, (Entries{
                             "/dev/ttyACM0 #cdc_acm",
                             "/dev/ttyS1 #serial8250",  // real UART, named by its platform driver
                             "/dev/ttyS2 #serial8250",
                             "/dev/ttyUSB0 #ftdi_sio",
                             pts + " #chipsim-a",
                             pts + " #chipsim-relative",
                         }));
    // Only the ports of legacy drivers are probed for a UART.
    EXPECT_EQ(probed, (std::set<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"}));
}

TEST_F(PortEnumeratorTest, VirtualPortsOnlyFromAFolderOthersCannotWrite) {
    fs::permissions(root / "ports", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    const Entries all = enumerator().entries();
    EXPECT_EQ(all.size(), 4u);
    for (const std::string& entry : all) EXPECT_EQ(entry.rfind("/dev/tty", 0), 0u) << entry;
}

TEST_F(PortEnumeratorTest, MissingFoldersGiveNoPorts) {
    PortEnumerator::Roots roots{(root / "none").string(), "/dev", (root / "none2").string()};
    std::vector<std::string> portNames{"stale entry"};
    EXPECT_EQ(PortEnumerator(roots).EnumerateSerialPorts(portNames), 0);
    EXPECT_TRUE(portNames.empty());
}

TEST(PortNameOf, TakesTheTextUpToTheFirstBlank) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0 #ftdi_sio", "/dev/ttyUSB0"},
        {"/dev/pts/3 #chipsim 2", "/dev/pts/3"},
        {"/dev/ttyS0", "/dev/ttyS0"},
        {" #x", ""},
        {"", ""},
    };
    for (const auto& [entry, name] : cases) EXPECT_EQ(portNameOf(entry), name) << entry;
}

TEST(VirtualPortDir, PrefersTheRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(virtualPortDir(), "/run/user/1234/vesk-boottool/ports");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(virtualPortDir(), "/tmp/vesk-boottool-" + std::to_string(::getuid()) + "/ports");
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace vesk::link
