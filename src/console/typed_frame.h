#pragma once
// Typed frames of the console's direct mode and the reply line it shows.
// Pure text-to-bytes rules, no I/O.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::console {

// The transmit buffer's size: no frame is longer.
inline constexpr size_t kMaxFrameBytes = 512;

// '0'-'9', 'a'-'f', 'A'-'F' give 0..15; any other character gives 255.
constexpr uint8_t TypedNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 255;
}

enum class TypedStatus {
    Ok,        // `count` bytes are in the buffer (0: nothing to send)
    OddCount,  // a digit was left without its partner
    TooLong,   // more than kMaxFrameBytes bytes
};

struct TypedFrame {
    TypedStatus status = TypedStatus::Ok;
    size_t count = 0;  // 0 unless status is Ok
};

// Reads the typed text into `out` (kMaxFrameBytes bytes). Only the space is a
// blank; it may stand anywhere, also between the two digits of a byte. Every
// other character is a digit by TypedNibble, so an invalid high digit gives
// 0xF0. Bytes before an error are left in `out`, as the buffer is shared.
TypedFrame ParseTypedFrame(std::string_view text, std::span<uint8_t, kMaxFrameBytes> out);

// The Tx length label: characters of the text (blanks included) / 2.
inline size_t TxLength(std::string_view text) { return text.size() / 2; }

// The reply line the console shows for `count` bytes of `rx` after sending
// `tx`: two upper-case hex digits per byte, no separator, then "\r\n". After a
// CMD_SET_BAUD frame whose first payload byte is 3 or 6 the reply's first
// three and last byte are left out.
std::string FormatReply(std::span<const uint8_t> tx, std::span<const uint8_t> rx, uint32_t count);

}  // namespace vesk::console
