#pragma once
// Two characters to a byte, as the HEX readers and the command scripts read
// them. Deliberately lenient: a non-hex character counts with its own code,
// so there is no error case (the record checksum catches bad digits).

#include <cstdint>

namespace vesk::image {

constexpr unsigned HexCharValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return static_cast<unsigned char>(c);
}

constexpr uint8_t HexPairToByte(char high, char low) {
    return static_cast<uint8_t>(HexCharValue(high) * 16 + HexCharValue(low));
}

}  // namespace vesk::image
