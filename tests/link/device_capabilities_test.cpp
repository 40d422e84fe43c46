// What SerialLink does with a device's capability flags: a feature the
// device lacks is never asked of it, and the link says what was refused.

#include <gtest/gtest.h>

#include <cerrno>

#include "link/serial_link.h"
#include "tests/link/scripted_serial_device.h"

namespace vesk::link {
namespace {

// A scripted port with chosen capabilities that counts what it was asked.
class CountingDevice final : public test_support::ScriptedSerialDevice {
public:
    explicit CountingDevice(SerialCapabilities can, int* dtrCalls, int* formatCalls)
        : can_(can), dtrCalls_(dtrCalls), formatCalls_(formatCalls) {}
    SerialCapabilities capabilities() const override { return can_; }
    int setDtr(bool) override {
        ++*dtrCalls_;
        return can_.modemLines ? 0 : ENOTSUP;
    }
    int setLineFormat(uint8_t, uint8_t, uint8_t) override {
        ++*formatCalls_;
        return can_.lineFormats ? 0 : ENOTSUP;
    }

private:
    const SerialCapabilities can_;
    int* const dtrCalls_;
    int* const formatCalls_;
};

class LinesSink : public DiagnosticSink {
public:
    void diagnostic(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

struct CapabilityCase {
    const char* name;
    SerialCapabilities can;
    int dtrCallsAfterOpenAndPulse;  // open clears DTR, then SetDtr(true)
    int formatCalls;
    const char* settingsLine;  // after opening at 7E1
};

TEST(SerialCapabilities, AMissingFeatureIsNeverAskedAndARefusedFormatIsNamed) {
    const std::string enotsup = "Set SerialPort 9600 baud error " + std::to_string(ENOTSUP) + "\n";
    const CapabilityCase cases[] = {
        {"full adapter", {.modemLines = true, .lineFormats = true}, 2, 1, ""},
        {"pty", {.modemLines = false, .lineFormats = true}, 0, 1, ""},
        {"8N1 only, DTR wired", {.modemLines = true, .lineFormats = false}, 2, 0, enotsup.c_str()},
    };
    for (const CapabilityCase& c : cases) {
        int dtrCalls = 0, formatCalls = 0;
        LinesSink sink;
        SerialLink link(std::make_unique<CountingDevice>(c.can, &dtrCalls, &formatCalls), sink);
        ASSERT_EQ(link.Open("COM1", 9600, 7, 2, 0), 0) << c.name;
        // Nothing to pulse on a port without modem lines is no failure.
        EXPECT_TRUE(link.SetDtr(true)) << c.name;
        EXPECT_EQ(dtrCalls, c.dtrCallsAfterOpenAndPulse) << c.name;
        EXPECT_EQ(formatCalls, c.formatCalls) << c.name;
        const std::vector<std::string> expected =
            *c.settingsLine ? std::vector<std::string>{c.settingsLine} : std::vector<std::string>{};
        EXPECT_EQ(sink.lines, expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk::link
