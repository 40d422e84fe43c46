#include "image/crc16.h"

#include <array>
#include <bit>
#include <cstring>

namespace vesk::image {
namespace {

// Slicing-by-16: table k advances a byte through k further zero bytes, so
// sixteen independent lookups replace sixteen dependent byte steps.
constexpr int kSlices = 16;
using Tables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
        t[0][i] = static_cast<uint16_t>(c);
    }
    for (int s = 1; s < kSlices; ++s)
        for (unsigned i = 0; i < 256; ++i)
            t[s][i] = static_cast<uint16_t>((t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF]);
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Byte j of a 64-bit word still has `after` + 7 - j bytes to pass through.
inline uint32_t Fold8(uint64_t w, int after) {
    uint32_t r = 0;
    for (int j = 0; j < 8; ++j) r ^= kTables[after + 7 - j][(w >> (8 * j)) & 0xFF];
    return r;
}

}  // namespace

uint16_t ImageCrc16(const uint8_t* data, uint32_t length, uint16_t initial) {
    uint32_t crc = initial;
    while (length >= 16) {
        const uint64_t a = LoadLe64(data) ^ crc;
        const uint64_t b = LoadLe64(data + 8);
        crc = Fold8(a, 8) ^ Fold8(b, 0);
        data += 16;
        length -= 16;
    }
    while (length-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *data++) & 0xFF];
    return static_cast<uint16_t>(crc);
}

uint16_t ImageCrc16(std::span<const uint8_t> bytes) {
    uint16_t reg = 0xFFFF;
    // Images are at most 1 MiB, but stay correct for any span.
    while (!bytes.empty()) {
        const size_t n = bytes.size() < 0x40000000u ? bytes.size() : 0x40000000u;
        reg = ImageCrc16(bytes.data(), static_cast<uint32_t>(n), reg);
        bytes = bytes.subspan(n);
    }
    return static_cast<uint16_t>(reg ^ 0xFFFF);
}

}  // namespace vesk::image
