/*
 * Pins the image CRC to known values and compares the fast register step with a simple bitwise one
 * over many lengths, alignments and starting values. The whole-buffer form starts at 0xFFFF and
 * inverts the result, while the form taking a register does neither, so pieces can be chained. The
 * lenient hex pair conversion is checked here too.
 */
#include "image/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "image/hex_pair.h"

namespace vesk::image {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The plain bit-by-bit register step the table-driven one must match.
uint16_t BitwiseRegister(std::span<const uint8_t> data, uint16_t reg) {
    for (uint8_t byte : data) {
        for (int i = 0; i < 8; ++i) {
            // Bits enter lowest first, so the register shifts right and 0x8408 is the polynomial
            // 0x1021 with its bits reversed.
            reg = ((reg ^ byte) & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408)
                                     : static_cast<uint16_t>(reg >> 1);
            byte >>= 1;
        }
    }
    return reg;
}

TEST(ImageCrc16, KnownValues) {
    const struct {
        std::string_view data;
        uint16_t crc;
    } cases[] = {
        {"123456789", 0x906E},
        {"\xFF\xFF\xFF\xFF", 0x0F47},
        {"abc", 0x9E25},
        {"", 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageCrc16(Bytes(c.data)), c.crc) << c.data;
}

TEST(ImageCrc16, RegisterStepHasNoFinalXor) {
    const auto data = Bytes("123456789");
    // 0x6F91 is 0x906E, the full CRC of the same digits, before the final inversion. A length of 0
    // must hand the register back unchanged.
    EXPECT_EQ(ImageCrc16(data.data(), 9, 0xFFFF), 0x6F91);
    EXPECT_EQ(ImageCrc16(data.data(), 0, 0x1234), 0x1234);
}

TEST(ImageCrc16, MatchesBitwiseForEveryLengthAndAlignment) {
    // The fixed seed gives the same bytes and starting values on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(200);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len = 0; offset + len <= 120; ++len) {
            const std::span<const uint8_t> piece(buf.data() + offset, len);
            const uint16_t initial = static_cast<uint16_t>(rng());
            ASSERT_EQ(ImageCrc16(piece.data(), static_cast<uint32_t>(len), initial),
                      BitwiseRegister(piece, initial))
                << "offset " << offset << " length " << len;
        }
    }
}

TEST(ImageCrc16, PiecesChainToTheWhole) {
    std::vector<uint8_t> buf(1000);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 31 + 5);
    uint16_t reg = ImageCrc16(buf.data(), 333, 0xFFFF);
    reg = ImageCrc16(buf.data() + 333, 667, reg);
    // The inversion belongs once at the end; applied between the pieces of 333 and 667 bytes it
    // would spoil the register carried over.
    EXPECT_EQ(static_cast<uint16_t>(reg ^ 0xFFFF), ImageCrc16(buf));
}

TEST(HexPairToByte, FollowsTheLenientRule) {
    const struct {
        char high, low;
        uint8_t value;
    } cases[] = {
        {'4', 'f', 0x4F}, {'4', 'F', 0x4F}, {'G', '0', 0x70},  {'0', 'G', 0x47},
        {'0', '0', 0x00}, {'f', 'f', 0xFF}, {'A', '\0', 0xA0}, {'9', '9', 0x99},
    };
    // A character that is no hex digit counts as its own code. 'G' is 0x47, so as the high digit
    // it is shifted and cut to 0x70, and as the low digit it gives 0x47.
    for (const auto& c : cases)
        EXPECT_EQ(HexPairToByte(c.high, c.low), c.value)
            << "pair " << int(c.high) << "," << int(c.low);
}

}  // namespace
}  // namespace vesk::image
