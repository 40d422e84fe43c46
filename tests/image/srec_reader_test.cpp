/*
 * Feeds S-record text to LoadSrecText and checks the image and the messages that result. Rec
 * builds one record with a matching count and checksum, Lines joins records into a file, and
 * several refusal cases take such a record and damage one part of it. Loads begin with
 * EarlierImage(), so a test can tell what was replaced, what a refused load left alone and when
 * the run address was kept.
 */
#include "image/srec_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/crc16.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::EarlierImage;
using testing::RecordingReport;
using testing::Seq;

constexpr const char* kName = "fw.s19";

// One record with its checksum; the address takes the type's width.
std::string Rec(unsigned type, uint32_t address, const std::vector<uint8_t>& data = {}) {
    // Address bytes by record type, indexed directly, so type must be 0 to 9. S5 and S6 carry
    // their record count in this field; S4 is reserved and has no width.
    static constexpr unsigned kWidth[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const unsigned width = kWidth[type];
    // The count covers the address, the data and the checksum itself: an S1 record with 4 data
    // bytes has 2 + 4 + 1 = 7. It is one byte, so an S1 record holds at most 252 data bytes.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(width + data.size() + 1)};
    // Most significant byte first. The comparison comes before the decrement, so the unsigned
    // index reaches 0 in the body without wrapping there.
    for (unsigned i = width; i-- > 0;) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = fmt::format("S{}", type);
    for (uint8_t b : bytes) {
        line += fmt::format("{:02X}", b);
        sum += b;
    }
    // The low byte of the sum, inverted. Rec(1, 0x1000, Seq(4)) sums 07+10+00+00+01+02+03 = 1D in
    // hex and so ends in E2.
    return line + fmt::format("{:02X}", ~sum & 0xFF);
}

std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string text;
    for (const auto& l : lines) text += l + eol;
    return text;
}

TEST(SrecReader, LoadsEveryAddressWidth) {
    const struct Case {
        const char* name;
        std::string text;
        uint32_t start;
        uint32_t size;
        uint32_t run;
    } cases[] = {
        {"S1 with header, count and S9",
         Lines({Rec(0, 0, {'f', 'w'}), Rec(1, 0x8A00, Seq(16)), Rec(1, 0x8A10, Seq(2, 16)),
                Rec(5, 2), Rec(9, 0x8A04)}),
         0x8A00, 20, 0x8A04},
        {"S2 with S6 and S8",
         Lines({Rec(2, 0x018A00, Seq(16)), Rec(2, 0x018A10, Seq(2, 16)), Rec(6, 2),
                Rec(8, 0x018A00)}),
         0x018A00, 20, 0x018A00},
        {"S3 out of order, S7, lower-case digits and CR LF",
         [] {
             std::string t = Lines(
                 {Rec(3, 0x08000010, Seq(2, 16)), Rec(3, 0x08000000, Seq(16)), Rec(7, 0x08000001)},
                 "\r\n");
             for (auto& ch : t)
                 if (ch != 'S') ch = static_cast<char>(std::tolower(ch));
             return t + "\r\n";  // and a blank line at the end
         }(),
         0x08000000, 20, 0x08000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        ASSERT_TRUE(LoadSrecText(image, c.text, ImageKind::Code, kName, report))
            << (report.shown.empty() ? "" : report.shown[0]);
        EXPECT_EQ(image.startAddress, c.start);
        EXPECT_EQ(image.size, c.size);
        EXPECT_EQ(image.runAddress, c.run);
        EXPECT_EQ(image.buildId, "");
        // The records hold 16 + 2 = 18 bytes, yet the size is 20: the image is filled up to a
        // multiple of four with 0xFF, and the CRC covers the fill.
        std::vector<uint8_t> expected = Seq(18);
        expected.resize(20, 0xFF);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes.begin()));
        EXPECT_EQ(image.crc, ImageCrc16(std::span<const uint8_t>(image.bytes.data(), 20)));
    }
}

// Data at 0x100 to 0x103 and 0x108 to 0x10B spans 12 bytes, and the hole at offsets 4 to 7 reads
// 0xFF. For ImageKind::Data the address in S9 is not taken over.
TEST(SrecReader, GapsAreErasedFlashAndTheDataImageKeepsItsRunAddress) {
    FirmwareImage image = EarlierImage();
    RecordingReport report;
    ASSERT_TRUE(LoadSrecText(image,
                             Lines({Rec(1, 0x100, Seq(4)), Rec(1, 0x108, Seq(4)), Rec(9, 0x100)}),
                             ImageKind::Data, kName, report));
    EXPECT_EQ(image.size, 12u);
    EXPECT_EQ(std::vector<uint8_t>(image.bytes.begin() + 4, image.bytes.begin() + 8),
              std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(image.runAddress, EarlierImage().runAddress);
}

TEST(SrecReader, RefusesABadRecordWithFileAndLine) {
    const std::string good = Rec(1, 0x1000, Seq(4));
    // Records written out by hand have valid checksums, so the type or the count is what gets them
    // refused: S1020000FD sums to 02, but a count of 2 has no room for two address bytes and a
    // checksum. The window case sits one byte too far: 0x1000 + 0x100000 = 0x101000 is the first
    // address outside.
    const struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"no S", Lines({good, ":" + good.substr(1), Rec(9, 0)}),
         "Error: fw.s19, line 2: the line does not start with 'S'!"},
        {"reserved S4", Lines({good, "S4030000FC", Rec(9, 0)}),
         "Error: fw.s19, line 2: unknown record type S4!"},
        {"not a type digit", Lines({"SX030000FC"}),
         "Error: fw.s19, line 1: unknown record type SX!"},
        {"bad digit", Lines({good.substr(0, 8) + "G" + good.substr(9), Rec(9, 0)}),
         "Error: fw.s19, line 1: a character is not a hex digit!"},
        {"line shorter than its count", Lines({good.substr(0, good.size() - 2), Rec(9, 0)}),
         "Error: fw.s19, line 1: the record's length does not match its byte count!"},
        {"count too small for the address", Lines({"S1020000FD"}),
         "Error: fw.s19, line 1: the record's length does not match its byte count!"},
        {"checksum", Lines({good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0")}),
         "Error: fw.s19, line 1: record checksum error!"},
        {"count record", Lines({good, good, Rec(5, 3), Rec(9, 0)}),
         "Error: fw.s19, line 3: the count record says 3 data records, the file has 2!"},
        {"beyond the window", Lines({good, Rec(3, 0x101000, Seq(1)), Rec(9, 0)}),
         "Error: fw.s19, line 2: data at 0x00101000 lies outside the 1 MiB image window!"},
        {"past 4 GiB", Lines({Rec(3, 0xFFFFFFFE, Seq(4)), Rec(7, 0)}),
         "Error: fw.s19, line 1: data at 0xFFFFFFFE lies outside the 1 MiB image window!"},
        {"no data", Lines({Rec(0, 0), Rec(1, 0x1000), Rec(9, 0)}),
         "Error: fw.s19: no data record!"},
        {"no data before the termination", Lines({Rec(9, 0), good}),
         "Error: fw.s19: no data record!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        // A refusal shows exactly one message and leaves the compared fields of the image as they
        // were, even when good records came before the bad one.
        EXPECT_FALSE(LoadSrecText(image, c.text, ImageKind::Code, kName, report));
        EXPECT_EQ(report.shown, std::vector<std::string>{c.message});
        testing::ExpectSameImage(image, EarlierImage());
    }
}

TEST(SrecReader, TheTerminationEndsTheFileAndMayBeAbsent) {
    FirmwareImage image = EarlierImage();
    RecordingReport report;
    // Nothing after S9 is read: the garbage line raises no error and the four bytes at address 4
    // do not grow the image.
    ASSERT_TRUE(LoadSrecText(image,
                             Lines({Rec(1, 0, Seq(4)), Rec(9, 2), "garbage", Rec(1, 4, Seq(4))}),
                             ImageKind::Code, kName, report));
    EXPECT_EQ(image.size, 4u);
    EXPECT_EQ(image.runAddress, 2u);
    // Without one the file ends at its last line and the run address stays.
    image = EarlierImage();
    ASSERT_TRUE(
        LoadSrecText(image, Lines({Rec(1, 0, Seq(4)), Rec(5, 1)}), ImageKind::Code, kName, report));
    EXPECT_EQ(image.size, 4u);
    EXPECT_EQ(image.runAddress, EarlierImage().runAddress);
}

}  // namespace
}  // namespace vesk::image
