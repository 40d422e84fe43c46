// Why a port did not open: the lines name the holder, the group or the
// missing adapter. The holder is a second real process; the test runs as
// root and as an unprivileged user, and each gets its own errno.

#include "link/open_failure.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/link_messages.h"
#include "link/posix_serial_device.h"

namespace vesk::link {
namespace {

namespace fs = std::filesystem;

// A process named `name` that holds `path` open until it is killed: through
// this tool's own device (flock and TIOCEXCL), or TIOCEXCL alone, as other
// serial programs do.
class Holder {
public:
    Holder(const std::string& path, const char* name, bool ownDevice, int closeInChild) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(closeInChild);  // the pty's master belongs to the parent
            ::prctl(PR_SET_NAME, name);
            char ok = 0;
            PosixSerialDevice device;
            if (ownDevice) {
                ok = device.open(path, 115200) == 0;
            } else {
                const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
                ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
            }
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        held_ = ::read(ready[0], &ok, 1) == 1 && ok;
        ::close(ready[0]);
    }
    ~Holder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    long pid() const { return pid_; }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

std::string Line(const char* pattern, const std::string& a, const std::string& b, long pid) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), pid);
    return text;
}

TEST(OpenFailure, NamesTheProcessThatHoldsThePort) {
    const bool root = ::geteuid() == 0;
    for (const bool ownDevice : {true, false}) {
        SCOPED_TRACE(ownDevice ? "flock and TIOCEXCL" : "TIOCEXCL alone");
        int master = -1, slave = -1;
        char name[128] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ::close(slave);  // only the holder has the node open
        const std::string path = name;
        Holder holder(path, "vesk-holder", ownDevice, master);
        ASSERT_TRUE(holder.held());

        PosixSerialDevice device;
        const int err = device.open(path, 115200);
        if (!ownDevice && root) {
            // Root passes TIOCEXCL; only the flock keeps root out.
            EXPECT_EQ(err, 0);
        } else {
            // Root gets past TIOCEXCL and stops at the flock (EAGAIN); a
            // user stops at TIOCEXCL (EBUSY).
            EXPECT_EQ(err, root ? EAGAIN : EBUSY);
            const auto lines = OpenFailureReasons(path, err, 0);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], Line(msg::kHeldByFmt, path, "vesk-holder", holder.pid()));
        }
        device.close();
        ::close(master);
    }
}

TEST(OpenFailure, AMissingPortIsAnUnpluggedAdapter) {
    const std::string path = "/dev/ttyUSB-vesk-none";
    PosixSerialDevice device;
    const int err = device.open(path, 115200);
    EXPECT_EQ(err, ENOENT);
    char line[256];
    std::snprintf(line, sizeof line, msg::kPortGoneFmt, path.c_str());
    EXPECT_EQ(OpenFailureReasons(path, err, 0), std::vector<std::string>{line});
}

class PermissionReasons : public ::testing::Test {
protected:
    void SetUp() override {
        node = fs::temp_directory_path() / ("vesk-node-" + std::to_string(::getpid()));
        std::ofstream(node).put('\n');
    }
    void TearDown() override { fs::remove(node); }
    fs::path node;
};

TEST_F(PermissionReasons, OwnerOnlyNodeNeedsAUdevRule) {
    ::chmod(node.c_str(), 0600);
    const auto lines = OpenFailureReasons(node.string(), EACCES, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(node.string() + ": permission denied: only its owner"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("mode 600"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], msg::kUdevRule);
}

// A user outside the node's group is told the group, the command that adds
// them and that a new login is needed.
TEST_F(PermissionReasons, GroupNodeNamesTheGroupAndTheCommand) {
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || dialout == nullptr) GTEST_SKIP() << "needs root and group dialout";
    ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
    ::chmod(node.c_str(), 0660);
    const auto lines = OpenFailureReasons(node.string(), EACCES, 0);
    ASSERT_EQ(lines.size(), 3u);
    char first[256], second[256];
    std::snprintf(first, sizeof first, msg::kNotInGroupFmt, node.c_str(), "dialout", "root");
    std::snprintf(second, sizeof second, msg::kAddToGroupFmt, "dialout", "root");
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], second);
    EXPECT_EQ(lines[2], msg::kUdevRule);
}

TEST(OpenFailure, OtherErrorsAddNothing) {
    EXPECT_TRUE(OpenFailureReasons("/dev/ttyUSB0", EIO, 0).empty());
}

}  // namespace
}  // namespace vesk::link
