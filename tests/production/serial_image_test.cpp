#include "production/serial_image.h"

#include <gtest/gtest.h>

#include <span>

#include "image/crc16.h"

namespace vesk::production {
namespace {

image::FirmwareImage Image(uint32_t start, uint32_t size) {
    image::FirmwareImage img;
    // Bytes past the image are not 0xFF, so the extension must write them.
    std::fill(img.bytes.begin(), img.bytes.end(), uint8_t{0x00});
    for (uint32_t i = 0; i < size; ++i) img.bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    img.startAddress = start;
    img.size = size;
    img.crc = image::ImageCrc16(std::span<const uint8_t>(img.bytes.data(), size));
    return img;
}

SerialSettings Serial(uint32_t at, unsigned bytes, uint64_t start = 1) {
    return {at, bytes, "p", start};
}

TEST(SerialPlacementTest, InsideOrAfterTheImageWithinItsWindow) {
    const auto code = Image(0x1000, 0x400);
    struct Case {
        uint32_t at;
        unsigned bytes;
        bool accepted;
    };
    const Case cases[] = {
        {0x1000, 4, true},             // first bytes of the image
        {0x13FC, 4, true},             // its last word
        {0x13FE, 4, true},             // across its end: extended
        {0x8000, 8, true},             // far after it
        {0x1000 + 0xFFFF8, 8, true},   // last 8 bytes of the 1 MiB window
        {0x1000 + 0xFFFF9, 8, false},  // one past it
        {0x0FFF, 1, false},            // before the start
        {0xFFFFFFFC, 4, false},        // far outside, no wrap-around
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckSerialPlacement(Serial(c.at, c.bytes), code).empty(), c.accepted)
            << std::hex << c.at << " " << c.bytes;
    EXPECT_NE(CheckSerialPlacement(Serial(0x1000, 1, 256), code), "");  // start beyond 1 byte
}

TEST(SerialFitsTest, NumberMustFitItsBytes) {
    EXPECT_TRUE(SerialFits(255, 1));
    EXPECT_FALSE(SerialFits(256, 1));
    EXPECT_TRUE(SerialFits(0xFFFFFFFF, 4));
    EXPECT_FALSE(SerialFits(0x100000000, 4));
    EXPECT_TRUE(SerialFits(UINT64_MAX, 8));
}

TEST(SerialisedCodeTest, NumberLittleEndianInsideTheImageWithItsOwnCrc) {
    const auto code = Image(0x1000, 0x400);
    const auto copy = SerialisedCode(code, Serial(0x1010, 3), 0x0A0B0C);
    EXPECT_EQ(copy.size, code.size);
    EXPECT_EQ(copy.bytes[0x10], 0x0C);
    EXPECT_EQ(copy.bytes[0x11], 0x0B);
    EXPECT_EQ(copy.bytes[0x12], 0x0A);
    EXPECT_EQ(copy.bytes[0x13], code.bytes[0x13]);
    EXPECT_EQ(copy.crc, image::ImageCrc16(std::span<const uint8_t>(copy.bytes.data(), copy.size)));
    EXPECT_NE(copy.crc, code.crc);
    EXPECT_EQ(code.bytes[0x10], Image(0x1000, 0x400).bytes[0x10]);  // the shared image untouched
}

TEST(SerialisedCodeTest, NumberPastTheEndExtendsWithErasedBytesToAWord) {
    const auto code = Image(0x1000, 0x400);
    const auto copy = SerialisedCode(code, Serial(0x1801, 2), 0x1234);
    EXPECT_EQ(copy.size, 0x804u);  // 0x803 rounded up to a word
    for (uint32_t i = 0x400; i < 0x801; ++i) ASSERT_EQ(copy.bytes[i], 0xFF) << i;
    EXPECT_EQ(copy.bytes[0x801], 0x34);
    EXPECT_EQ(copy.bytes[0x802], 0x12);
    EXPECT_EQ(copy.bytes[0x803], 0xFF);
    EXPECT_EQ(copy.crc, image::ImageCrc16(std::span<const uint8_t>(copy.bytes.data(), copy.size)));
}

}  // namespace
}  // namespace vesk::production
