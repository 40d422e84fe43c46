// The simulator reads whatever a host sends: its fault list from the command
// line and frames from the line. The first line of the input is a list of
// faults separated by ';' (each checked by the fault parser), the first byte
// after it picks the chip type; the rest goes to the synced chip at whatever
// rate it listens at, with the reset line pulsed on every 0xFD byte. Nothing
// may crash, and what the chip reports must stay inside its flash.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "boot/boot_frame.h"
#include "fuzz/fuzz_check.h"
#include "sim/chip_config.h"
#include "sim/chip_sim.h"

namespace {

using namespace vesk;

constexpr size_t kMaxFaults = 8;
constexpr uint8_t kResetByte = 0xFD;
constexpr uint64_t kMaxEepromSpan = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = std::min(all.find('\n'), all.size());
    sim::ChipConfig config;
    const std::string_view faults = all.substr(0, lineEnd);
    for (size_t pos = 0; pos <= faults.size() && config.faults.size() < kMaxFaults;) {
        const size_t end = std::min(faults.find(';', pos), faults.size());
        std::string error;
        const auto fault = sim::ParseFault(faults.substr(pos, end - pos), error);
        Check(fault.has_value() == error.empty());
        // Long delays only change timing; keep the chip's pauses short.
        if (fault && fault->kind != sim::Fault::Kind::Delay) config.faults.push_back(*fault);
        pos = end + 1;
    }
    if (lineEnd + 1 >= size) return 0;
    std::span<const uint8_t> rest(data + lineEnd + 1, size - lineEnd - 1);
    const auto& types = sim::KnownChipTypes();
    config.chipType = types[rest[0] % types.size()];
    rest = rest.subspan(1);

    sim::ChipSim chip(config);
    chip.receive(boot::SYNC_PROBE, chip.openingBaud());
    size_t from = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != kResetByte) continue;
        chip.receive(rest.subspan(from, i - from), chip.currentBaud());
        (void)chip.takeOutput();
        if (i < rest.size()) {
            chip.dtr(true);
            chip.dtr(false);
            chip.receive(boot::SYNC_PROBE, chip.openingBaud());
        }
        from = i + 1;
    }

    const sim::MemoryDump flash = chip.flash();
    Check(flash.bytes.empty() || uint64_t{flash.start} + flash.bytes.size() <= chip.flashSize());
    // The EEPROM dump spans the lowest to the highest word written; words far
    // apart would make it gigabytes, so it is taken only when they are close.
    uint64_t low = UINT64_MAX, high = 0;
    for (const auto& frame : chip.frames()) {
        if (frame.command != boot::CMD_WRITE_WORD || frame.payload.size() != 8) continue;
        const uint64_t at = boot::GetLe32(frame.payload.data());
        low = std::min(low, at);
        high = std::max(high, at + 4);
    }
    if (low == UINT64_MAX || high - low <= kMaxEepromSpan) {
        const sim::MemoryDump eeprom = chip.eeprom();
        Check(eeprom.bytes.size() <= (low == UINT64_MAX ? 0 : high - low));
    }
    (void)chip.verifyStatus();
    Check(chip.counters().bytesReceived <= size + 2 * (rest.size() + 1));
    return 0;
}
