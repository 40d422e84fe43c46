/*
 * Checks how a raw binary file becomes a FirmwareImage and what a refused file leaves behind. The
 * tests write inputs into a temporary directory, load them over an image that already holds an
 * earlier load, then compare the image and the recorded messages. Starting from a filled image is
 * what separates a field that was set from one that was left alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/crc16.h"
#include "image/image_loader.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::EarlierImage;
using testing::RecordingReport;

constexpr size_t kMiB = FirmwareImage::kCapacity;

TEST(BinReader, LoadsFilesUpToOneMiB) {
    const struct {
        size_t length;
        uint32_t size;  // 0: refused
        const char* message;
    } cases[] = {
        {0, 0, "Error: {}: the file is empty!"},
        {1, 4, nullptr},
        {2, 4, nullptr},
        {5, 8, nullptr},
        {239, 240, nullptr},
        {240, 240, nullptr},
        {241, 244, nullptr},
        {kMiB, static_cast<uint32_t>(kMiB), nullptr},
        {kMiB + 1, 0, "Error: {}: the file is larger than the 1 MiB image!"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string contents(c.length, '\0');
        // Seven shares no factor with 256, so the pattern repeats only after 256 bytes and a
        // shifted byte fails the comparison.
        for (size_t i = 0; i < c.length; ++i) contents[i] = static_cast<char>(i * 7 + 0x30);
        const std::string path = dir.Write("fw.bin", contents);
        const FirmwareImage earlier = EarlierImage();
        FirmwareImage image = earlier;
        RecordingReport report;
        const bool ok = LoadCodeBin(image, path, report);
        if (c.size == 0) {
            EXPECT_FALSE(ok);
            // The temporary path is known only at run time, so the table holds a template. The
            // message is null in the accepted cases and must be read only here.
            std::string expected = c.message;
            expected.replace(expected.find("{}"), 2, path);
            EXPECT_EQ(report.shown, std::vector<std::string>{expected});
            testing::ExpectSameImage(image, earlier);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(report.shown.empty());
        EXPECT_EQ(image.startAddress, 0u);
        EXPECT_EQ(image.size, c.size);
        EXPECT_EQ(image.runAddress, earlier.runAddress);
        EXPECT_EQ(image.path, earlier.path);
        EXPECT_TRUE(std::equal(contents.begin(), contents.end(), image.bytes.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        // A 5-byte file has size 8, so bytes 5 to 7 must be 0xFF. For 240 bytes nothing is padded
        // and the loop does not run.
        for (size_t i = c.length; i < c.size; ++i)
            EXPECT_EQ(image.bytes[i], 0xFF) << "pad byte " << i;
        // Past the padded size the earlier contents stay.
        EXPECT_TRUE(std::equal(image.bytes.begin() + c.size, image.bytes.end(),
                               earlier.bytes.begin() + c.size));
        EXPECT_EQ(image.crc, ImageCrc16(std::span<const uint8_t>(image.bytes.data(), image.size)));
    }
}

TEST(BinReader, KnownCrcAndUnreadableFiles) {
    testing::TempDir dir;
    FirmwareImage image = EarlierImage();
    RecordingReport report;
    // Nine digits are padded to 12 bytes, and the CRC has to cover the pad as well.
    ASSERT_TRUE(LoadCodeBin(image, dir.Write("digits.bin", "123456789"), report));
    EXPECT_EQ(image.size, 12u);
    const uint8_t padded[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(image.crc, ImageCrc16(padded));

    // An empty name makes the path the directory itself, which can be opened on Linux but not
    // read, so it reaches the read error instead of the open error.
    const struct {
        std::string path;
        std::string message;
    } failures[] = {
        {dir.Path("missing.bin"), "Error: file open failed!"},
        {dir.Path(""), "Error: " + dir.Path("") + ": file read failed (Is a directory)!"},
    };
    for (const auto& f : failures) {
        FirmwareImage untouched = EarlierImage();
        RecordingReport failed;
        EXPECT_FALSE(LoadCodeBin(untouched, f.path, failed));
        EXPECT_EQ(failed.shown, std::vector<std::string>{f.message});
        testing::ExpectSameImage(untouched, EarlierImage());
    }
}

}  // namespace
}  // namespace vesk::image
