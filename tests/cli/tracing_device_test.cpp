// --verbose wraps the port in a TracingDevice: the port must behave exactly
// as without it, so every call reaches the real device.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "cli/device_report.h"
#include "cli/terminal.h"
#include "link/serial_link.h"
#include "tests/link/scripted_serial_device.h"
#include "tests/quiet_sink.h"

namespace vesk::cli {
namespace {

// An adapter with modem lines and every character format, which remembers
// the format it was given.
class FormatDevice final : public test_support::ScriptedSerialDevice {
public:
    explicit FormatDevice(int* format) : format_(format) {}
    link::SerialCapabilities capabilities() const override {
        return {.modemLines = true, .lineFormats = true};
    }
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override {
        *format_ = dataBits * 100 + parity * 10 + stopBits;
        return 0;
    }

private:
    int* const format_;
};

TEST(TracingDevice, PassesTheCharacterFormatAndCapabilitiesOn) {
    std::ostringstream out, err;
    std::mutex outMutex;
    std::atomic<bool> stop{false};
    Terminal terminal(err, false, false);
    ReportSettings settings;
    settings.verbose = true;
    DeviceReport report(terminal, out, outMutex, settings, stop);
    int format = 0;
    test_support::QuietSink sink;
    link::SerialLink link(
        std::make_unique<TracingDevice>(std::make_unique<FormatDevice>(&format), report), sink);
    ASSERT_EQ(link.Open("COM1", 9600, 7, 2, 0), 0);
    EXPECT_EQ(format, 720);  // 7E1 reached the port
    EXPECT_TRUE(link.device().capabilities().lineFormats);
}

}  // namespace
}  // namespace vesk::cli
