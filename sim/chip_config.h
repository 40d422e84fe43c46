#pragma once
// What a simulated chip is: its type, identity, flash size, reset behaviour,
// timing and the faults it injects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::sim {

struct Fault {
    enum class Kind {
        Drop,             // no reply to frame n (the command still takes effect)
        Corrupt,          // reply to frame n has its reply code inverted
        Short,            // only the first half of the reply to frame n is sent
        Delay,            // reply to frame n comes `value` ms late
        Status,           // reply to frame n carries status byte `value`
        Noise,            // the first probe gets `value` garbage bytes instead of the answer
        DeafAfterSwitch,  // after a baud switch the chip ignores everything
        Unplug,           // the line goes away after `value` bytes from the host
    };
    Kind kind = Kind::Drop;
    uint32_t frame = 0;  // 1-based frame number for the per-frame kinds
    uint32_t value = 0;  // milliseconds, status byte or byte count

    bool operator==(const Fault&) const = default;
};

// Parses one fault as given to --fault. On failure returns nothing and puts a
// message quoting the fault text and the accepted forms into `error`.
std::optional<Fault> ParseFault(std::string_view faultText, std::string& error);

// Flash size code used when none is configured: the chip holds
// 8192 << code bytes.
inline constexpr uint8_t kFlashSizeCodeDefault = 0xFF;

struct ChipConfig {
    std::string chipType{};
    std::string identity{};                         // empty: DefaultIdentity(chipType)
    uint8_t flashSizeCode = kFlashSizeCodeDefault;  // kFlashSizeCodeDefault: DefaultFlashSizeCode
    bool needsReset = false;                        // answers sync only after a reset (DTR pulse)
    uint32_t latencyMs = 0;                         // added before every reply (adapter latency)
    std::vector<Fault> faults{};
};

// The identity text the chip's boot loader reports for a chip type.
std::string DefaultIdentity(std::string_view chipType);
// Line rate the boot loader listens at after reset: 38400 or 115200.
uint32_t OpeningBaud(std::string_view chipType);
// Flash size code of a chip type (3 = 64 KiB for most).
uint8_t DefaultFlashSizeCode(std::string_view chipType);
// The chip types vesk-chipsim accepts, in menu order.
const std::vector<std::string>& KnownChipTypes();
bool IsKnownChipType(std::string_view chipType);

// The configured value or the type's default.
std::string EffectiveIdentity(const ChipConfig& config);
uint8_t EffectiveFlashSizeCode(const ChipConfig& config);
// 8192 << code, capped at the 32-bit address space.
uint64_t FlashSizeBytes(uint8_t flashSizeCode);

}  // namespace vesk::sim
