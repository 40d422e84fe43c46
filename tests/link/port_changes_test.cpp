// The watch loop's wait on Linux: a port registered in the virtual-port
// folder ends it, silence lets it run out.

#include "link/port_changes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace vesk::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PortChanges, AnArrivingPortEndsTheWaitAndSilenceRunsItOut) {
    const fs::path dir =
        fs::temp_directory_path() / ("vesk-port-changes-" + std::to_string(::getpid())) / "ports";
    fs::remove_all(dir.parent_path());
    PortChanges changes(dir.string(), false);
    EXPECT_FALSE(changes.wait(20ms));

    fs::create_symlink("/dev/null", dir / "chipsim-1");
    // Far longer than the event takes: a wait that ends only by its time-out
    // returns false.
    EXPECT_TRUE(changes.wait(10s));
    EXPECT_FALSE(changes.wait(20ms));  // drained: nothing new
    fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace vesk::link
