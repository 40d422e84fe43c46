// The tty backend's low-latency switch, against a fake driver behind a real
// pty descriptor.

#include "link/posix_serial_device.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pty_fixture.h"

namespace vesk::link {
namespace {

// A driver's serial_struct, with the errors it gives for each call.
struct FakeDriver {
    serial_struct info{};
    int getError = 0;
    int setError = 0;
    int sets = 0;  // TIOCSSERIAL calls, taken or not

    SerialInfoAccess access() {
        return {[this](int, serial_struct& out) {
                    if (getError == 0) out = info;
                    return getError;
                },
                [this](int, const serial_struct& in) {
                    ++sets;
                    if (setError == 0) info = in;
                    return setError;
                }};
    }
};

struct LowLatencyCase {
    const char* what;
    int flags;  // the driver's flags before open
    int getError;
    int setError;
    int flagsWhileOpen;
    int sets;  // over open and close
};

constexpr int kLow = ASYNC_LOW_LATENCY;
constexpr int kOther = ASYNC_SPD_HI | ASYNC_SKIP_TEST;

constexpr LowLatencyCase kCases[] = {
    {"set on open, restored on close", 0, 0, 0, kLow, 2},
    {"other flags kept", kOther, 0, 0, kOther | kLow, 2},
    {"already set: left alone", kLow | kOther, 0, 0, kLow | kOther, 0},
    {"driver without serial info (pty)", 0, ENOTTY, ENOTTY, 0, 0},
    {"driver refuses the flag", kOther, 0, EPERM, kOther, 1},
};

TEST(PosixSerialDeviceLowLatency, SetWhileOpenAndRestoredOnClose) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        test::ChipPty pty;
        FakeDriver driver;
        driver.info.flags = c.flags;
        driver.getError = c.getError;
        driver.setError = c.setError;
        PosixSerialDevice device(driver.access());
        EXPECT_EQ(device.open(pty.path(), 115200), 0);
        EXPECT_TRUE(device.isOpen());
        EXPECT_EQ(driver.info.flags, c.flagsWhileOpen);
        device.close();
        EXPECT_EQ(driver.info.flags, c.flags);
        EXPECT_EQ(driver.sets, c.sets);
    }
}

TEST(PosixSerialDeviceLowLatency, APtyRefusesAndStillOpens) {
    test::ChipPty pty;
    PosixSerialDevice device;  // the real ioctls
    EXPECT_EQ(device.open(pty.path(), 115200), 0);
    EXPECT_EQ(device.settingsError(), 0);
    device.close();
}

}  // namespace
}  // namespace vesk::link
