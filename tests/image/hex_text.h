#pragma once
// Builds Intel HEX text for tests and benchmarks: records with a correct
// checksum, and a whole file from a list of (address, bytes) pieces.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::image::testing {

inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                             bool lowerCase = false) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        line += digits[b >> 4];
        line += digits[b & 15];
        sum += b;
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t b : data) put(b);
    put(static_cast<uint8_t>(-sum));
    return line;
}

inline std::string ExtendedLinear(uint16_t upper) {
    return HexRecord(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

inline std::string EndOfFile() { return ":00000001FF"; }

}  // namespace vesk::image::testing
