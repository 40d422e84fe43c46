/*
 * Checks copy-on-write in the image's byte store by comparing contents and buffer addresses.
 * Copies share one buffer until a side is written; that side then moves to a buffer of its own,
 * while the other keeps its bytes and address. An image that was not shared is changed in place.
 * Addresses are read through const references or std::as_const, so that looking is not a request
 * to write.
 */
#include "image/image_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vesk::image {
namespace {

// Byte i is i * 7 + 3 cut to 8 bits: byte 0 is 0x03 and byte 5 is 0x26, so the 0x11 and 0xEE
// written by the tests are real changes.
ImageBytes Counting(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    ImageBytes image;
    image.assign(std::move(bytes));
    return image;
}

TEST(ImageBytes, AnImageNeverWrittenReadsAsZerosWithoutABuffer) {
    const ImageBytes image;
    ASSERT_EQ(image.size(), ImageBytes::kWindowBytes);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }));
    const ImageBytes copy = image;
    EXPECT_FALSE(copy.sharesWith(image));
}

// Whichever side of a copy is changed, the other keeps what it had, and
// the unchanged side still reads the buffer both started from.
TEST(ImageBytes, ACopySharesTheBytesUntilOneSideChanges) {
    enum class Changed { Copy, Original };
    for (const Changed changed : {Changed::Copy, Changed::Original}) {
        SCOPED_TRACE(changed == Changed::Copy ? "copy changed" : "original changed");
        ImageBytes original = Counting(64);
        ImageBytes copy = original;
        const ImageBytes& untouchedView = changed == Changed::Copy ? original : copy;
        ImageBytes& written = changed == Changed::Copy ? copy : original;
        ASSERT_TRUE(copy.sharesWith(original));
        const uint8_t* shared = untouchedView.data();

        written[5] = 0xEE;

        EXPECT_FALSE(copy.sharesWith(original));
        EXPECT_EQ(written[5], 0xEE);
        EXPECT_EQ(std::as_const(untouchedView)[5], Counting(64)[5]);
        EXPECT_EQ(untouchedView.data(), shared);
        EXPECT_TRUE(std::equal(written.begin() + 6, written.end(), untouchedView.begin() + 6));
    }
}

TEST(ImageBytes, ABufferOnceSharedIsNotWrittenAfterTheCopyIsGone) {
    ImageBytes original = Counting(16);
    const uint8_t* before = std::as_const(original).data();
    { const ImageBytes copy = original; }
    // No copy is left here, yet the write must still move to a new buffer: having been shared once
    // is enough.
    original[0] = 0x11;
    EXPECT_NE(std::as_const(original).data(), before);
    EXPECT_EQ(std::as_const(original)[0], 0x11);
}

TEST(ImageBytes, AnOwnBufferIsWrittenInPlace) {
    ImageBytes image = Counting(16);
    const uint8_t* before = std::as_const(image).data();
    image[0] = 0x11;
    EXPECT_EQ(std::as_const(image).data(), before);
}

}  // namespace
}  // namespace vesk::image
