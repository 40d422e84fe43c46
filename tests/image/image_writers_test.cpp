/*
 * Checks which output format a file name selects, then writes generated images and loads them
 * back. A round trip goes from RandomImage through ImageFileText to LoadHexText or LoadSrecText,
 * and the fields and bytes that come back must equal those that went in. Where an address is too
 * wide for the chosen S-record type, the expected outcome is no text and an exact error. The
 * generators have fixed seeds, so each run sees the same images.
 */
#include "image/image_writers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/crc16.h"
#include "image/image_loader.h"
#include "image/srec_reader.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::RecordingReport;

// Fills the first size bytes, which must fit the image's buffer, then takes the CRC over just
// those, so the loop has to come first. The run address is any 32-bit value, unrelated to the
// image's range.
FirmwareImage RandomImage(std::mt19937& rng, uint32_t start, uint32_t size) {
    FirmwareImage image;
    image.startAddress = start;
    image.size = size;
    for (uint32_t i = 0; i < size; ++i) image.bytes[i] = static_cast<uint8_t>(rng());
    image.crc = ImageCrc16(std::span<const uint8_t>(image.bytes.data(), size));
    image.runAddress = static_cast<uint32_t>(rng());
    return image;
}

// Letter case in the extension makes no difference, and a name without one counts as BIN. A width
// of 0 means that the name fixes no S-record address size, as with .srec and .mot.
TEST(ImageWriters, OutputFormatByExtension) {
    const struct {
        const char* path;
        ImageFormat format;
        unsigned width;
    } cases[] = {
        {"o.hex", ImageFormat::Hex, 0},  {"o.HEX", ImageFormat::Hex, 0},
        {"o.bin", ImageFormat::Bin, 0},  {"o.img", ImageFormat::Bin, 0},
        {"o", ImageFormat::Bin, 0},      {"o.srec", ImageFormat::Srec, 0},
        {"o.mot", ImageFormat::Srec, 0}, {"o.s19", ImageFormat::Srec, 2},
        {"o.S28", ImageFormat::Srec, 3}, {"o.s37", ImageFormat::Srec, 4},
        {"o.elf", ImageFormat::Elf, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const OutputFormat f = OutputFormatFor(c.path);
        EXPECT_EQ(f.format, c.format);
        EXPECT_EQ(f.srecAddressBytes, c.width);
    }
}

// What is written reads back as the same image, across 64 KiB boundaries
// and with every S-record address width that holds it.
TEST(ImageWriters, WrittenFilesReadBackAsTheSameImage) {
    std::mt19937 rng(7);
    const struct {
        uint32_t start;
        uint32_t size;
    } images[] = {{0x8A00, 4}, {0xFFF8, 0x40}, {0x0800FFF0, 0x10020}, {0xFF000, 0x100000}};
    for (const auto& i : images) {
        const FirmwareImage image = RandomImage(rng, i.start, i.size);
        for (const char* out : {"o.hex", "o.srec", "o.s19", "o.s28", "o.s37"}) {
            SCOPED_TRACE(std::string(out) + " from " + std::to_string(i.start));
            std::string error;
            const auto text = ImageFileText(image, OutputFormatFor(out), true, out, error);
            // Summed in 64 bits so that an end past 4 GiB would not wrap, and so that the shift by
            // 32 for four-byte addresses stays defined.
            const uint64_t last = uint64_t{i.start} + i.size - 1;
            const unsigned width = OutputFormatFor(out).srecAddressBytes;
            // An image at 0xFFF8 of 0x40 bytes ends at 0x10037: shifted by 16 for .s19 that leaves
            // 1, so it is refused, while shifted by 24 for .s28 it leaves 0 and is written.
            if (width != 0 && last >> (8 * width) != 0) {
                EXPECT_FALSE(text);
                // Two address bytes belong to S1 records, three to S2 and four to S3, hence width
                // - 1.
                EXPECT_EQ(error, fmt::format("Error: {}: the image reaches 0x{:08X}, beyond what "
                                             "S{} records can address!",
                                             out, last, width - 1));
                continue;
            }
            ASSERT_TRUE(text) << error;
            FirmwareImage back;
            RecordingReport report;
            ASSERT_TRUE(OutputFormatFor(out).format == ImageFormat::Hex
                            ? LoadHexText(back, *text, ImageKind::Code, out, report)
                            : LoadSrecText(back, *text, ImageKind::Code, out, report))
                << (report.shown.empty() ? "" : report.shown[0]);
            EXPECT_EQ(back.startAddress, image.startAddress);
            EXPECT_EQ(back.size, image.size);
            EXPECT_EQ(back.crc, image.crc);
            EXPECT_EQ(back.runAddress, image.runAddress);
            EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.begin() + image.size,
                                   back.bytes.begin()));
        }
    }
}

TEST(ImageWriters, BinIsTheImageBytesAndElfIsNotWritten) {
    std::mt19937 rng(8);
    const FirmwareImage image = RandomImage(rng, 0x100, 12);
    std::string error;
    EXPECT_EQ(ImageFileText(image, OutputFormatFor("o.bin"), true, "o.bin", error),
              std::string(image.bytes.begin(), image.bytes.begin() + 12));
    EXPECT_FALSE(ImageFileText(image, OutputFormatFor("o.elf"), true, "o.elf", error));
    EXPECT_EQ(error, "Error: o.elf: images are written as BIN, HEX or S-record, not ELF!");
}

}  // namespace
}  // namespace vesk::image
