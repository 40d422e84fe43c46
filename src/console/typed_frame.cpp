/*
 * Turns typed hex text into the bytes to send, and reply bytes into one line of hex.
 * ParseTypedFrame fills the caller's buffer and returns a status with the count; FormatReply needs
 * the sent frame as well, since its command and selector decide which reply bytes are shown.
 */
#include "console/typed_frame.h"

#include <algorithm>

#include "boot/boot_frame.h"

namespace vesk::console {

TypedFrame ParseTypedFrame(std::string_view text, std::span<uint8_t, kMaxFrameBytes> out) {
    size_t j = 0;
    size_t n = 0;
    const size_t end = text.size();
    while (j < end) {
        const char high = text[j++];
        if (high == ' ') continue;
        if (j == end) return {TypedStatus::OddCount, 0};
        if (n == kMaxFrameBytes) return {TypedStatus::TooLong, 0};
        // An invalid digit is not refused, the sum just wraps to eight bits: "G1" gives 255 * 16 =
        // 0xFF0, kept as 0xF0, then 0xF1.
        out[n] = static_cast<uint8_t>(TypedNibble(high) * 16);
        char low = text[j++];
        while (low == ' ') {
            if (j == end) return {TypedStatus::OddCount, 0};
            low = text[j++];
        }
        out[n] = static_cast<uint8_t>(out[n] + TypedNibble(low));
        ++n;
    }
    return {TypedStatus::Ok, n};
}

std::string FormatReply(std::span<const uint8_t> tx, std::span<const uint8_t> rx, uint32_t count) {
    // The baud-switch selectors whose reply carries a three-byte prefix and a
    // trailing byte around what the engineer wants to see.
    constexpr uint8_t kTrimmedSelectorA = 3;
    constexpr uint8_t kTrimmedSelectorB = 6;
    // Signed, so that a trimmed reply of 0 bytes gives stop = -1 and an empty line, not a huge
    // unsigned bound.
    int64_t start = 0;
    int64_t stop = std::min<int64_t>(count, static_cast<int64_t>(rx.size()));
    if (tx.size() > 3 && tx[1] == boot::CMD_SET_BAUD &&
        (tx[3] == kTrimmedSelectorA || tx[3] == kTrimmedSelectorB)) {
        start = 3;
        stop = std::min<int64_t>(static_cast<int64_t>(count) - 1, static_cast<int64_t>(rx.size()));
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
    for (int64_t i = start; i < stop; ++i) {
        line += kDigits[rx[static_cast<size_t>(i)] >> 4];
        line += kDigits[rx[static_cast<size_t>(i)] & 0x0F];
    }
    line += "\r\n";
    return line;
}

}  // namespace vesk::console
