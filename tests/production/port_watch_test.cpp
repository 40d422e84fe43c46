#include "production/port_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vesk::production {
namespace {

namespace fs = std::filesystem;
using Ports = std::vector<std::string>;

TEST(PortWatchTest, PresentPortsAreTheListedNamesOrJustTheWantedOnes) {
    PortWatch watch;
    watch.list = [] {
        return Ports{"/dev/ttyUSB0 #ftdi_sio", "/dev/ttyS0 #serial8250", "/dev/ttyUSB1 #ch341"};
    };
    const struct {
        Ports only;
        Ports present;
    } cases[] = {
        {{}, {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB1"}},
        {{"/dev/ttyUSB1", "/dev/ttyUSB0"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {{"/dev/ttyACM0"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PresentPorts(watch, c.only), c.present);
}

// The first list comes at once; a port that appears in the watched folder
// reaches `seen`; a stop ends the loop.
TEST(PortWatchTest, FollowsPortsAsTheyComeAndEndsOnStop) {
    const fs::path dir = fs::temp_directory_path() / ("vesk_watch_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mutex m;
    std::condition_variable cv;
    Ports listed{"/dev/a #x"};
    std::vector<Ports> seen;
    PortWatch watch{[&] {
                        std::lock_guard lock(m);
                        return listed;
                    },
                    dir.string(), false};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        FollowPorts(watch, {}, stop, [&](const Ports& ports) {
            std::lock_guard lock(m);
            seen.push_back(ports);
            cv.notify_all();
        });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen.front(), Ports{"/dev/a"});
        listed.push_back("/dev/b #x");
    }
    fs::create_symlink("/dev/null", dir / "b");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
            return seen.back() == Ports{"/dev/a", "/dev/b"};
        }));
    }
    stop = true;
    loop.join();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::production
