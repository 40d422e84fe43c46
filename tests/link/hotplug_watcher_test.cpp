/*
 * Drives a HotplugWatcher with a real folder: links are created and removed, and the test waits on
 * the watcher's descriptor before it drains the events. Draining has to consume what is pending,
 * as the descriptor must be quiet again afterwards.
 */
#include "link/hotplug_watcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::link {
namespace {

namespace fs = std::filesystem;
using Kind = HotplugEvent::Kind;

// True once the descriptor has something to report; a time-out or a poll error gives false. A
// timeoutMs of 0 checks without waiting.
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

TEST(HotplugWatcher, ReportsVirtualPortsComingAndGoing) {
    const fs::path dir =
        fs::temp_directory_path() / ("vesk-hotplug-" + std::to_string(::getpid())) / "ports";
    // Clears what an earlier run with the same process id may have left, before the watcher starts
    // and could see it.
    fs::remove_all(dir.parent_path());
    HotplugWatcher watcher(dir.string(), false);  // creates the folder
    ASSERT_TRUE(watcher.watchesVirtualPorts());
    ASSERT_GE(watcher.fd(), 0);
    EXPECT_FALSE(readable(watcher.fd(), 0));
    EXPECT_TRUE(watcher.drain().empty());

    // A registration writes its owner record first; the record is no port.
    const std::string link = (dir / "chipsim-1").string();
    const fs::path owner = dir / ".chipsim-1.owner";
    std::ofstream(owner) << "1 1\n";
    fs::create_symlink("/dev/null", link);
    ASSERT_TRUE(readable(watcher.fd(), 5000));
    EXPECT_EQ(watcher.drain(), (std::vector<HotplugEvent>{{Kind::Arrival, link}}));
    EXPECT_FALSE(readable(watcher.fd(), 0));

    fs::remove(link);
    // Both files go before the drain, yet the link alone may be reported.
    fs::remove(owner);
    ASSERT_TRUE(readable(watcher.fd(), 5000));
    EXPECT_EQ(watcher.drain(), (std::vector<HotplugEvent>{{Kind::Removal, link}}));
    fs::remove_all(dir.parent_path());
}

TEST(HotplugWatcher, WorksWhereNoDeviceMonitorCanBeOpened) {
    // udev may or may not be reachable here; either way the watcher is usable.
    const fs::path dir =
        fs::temp_directory_path() / ("vesk-hotplug-u-" + std::to_string(::getpid()));
    HotplugWatcher watcher(dir.string());
    EXPECT_GE(watcher.fd(), 0);
    EXPECT_TRUE(watcher.watchesVirtualPorts());
    (void)watcher.drain();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::link
