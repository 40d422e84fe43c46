/*
 * Checks how Intel HEX text is turned into a FirmwareImage, mostly from strings built record by
 * record and once through real files. One table lists texts that must load, with the resulting
 * start, size, run address and chosen bytes. Another lists texts that must be refused with one
 * exact message and no change to the image. Loads start from an image with a recognisable earlier
 * state, so leftovers and partial changes show. The remaining tests cover letter case, line ends,
 * replacement of old contents and the file-based entry points.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hex_text.h"
#include "image/crc16.h"
#include "image/image_loader.h"
#include "image/image_selection.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::EarlierImage;
using testing::EndOfFile;
using testing::ExtendedLinear;
using testing::HexRecord;
using testing::RecordingReport;
using testing::Seq;

// Has to equal the run address EarlierImage sets. A case that expects it states that the load left
// the run address alone.
constexpr uint32_t kEarlierRun = 0x33333333;
constexpr const char* kName = "fw.hex";

// The line end is added after the last line too, so a case that needs text without one joins its
// lines by hand.
std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string text;
    for (const auto& l : lines) text += l + eol;
    return text;
}

// A record holds only the low 16 bits of an address. The upper part comes from the last extended
// address record before it, or is 0 if there was none.
std::string Data(uint16_t address, const std::vector<uint8_t>& bytes) {
    return HexRecord(0x00, address, bytes);
}

// Expected contents of gaps, of padding and of places that must have been cleared.
std::vector<uint8_t> Fill(size_t n) { return std::vector<uint8_t>(n, 0xFF); }

struct Accepted {
    const char* name;
    ImageKind kind;
    std::string text;
    // The address of the byte at index 0, which is the lowest address that received data, not the
    // bare value of an extended address record. With a segment record of 0x08A0 and data at 0x10,
    // it is 0x08A0 * 16 + 0x10 = 0x8A10.
    uint32_t startAddress;
    // Counts from the start to the end of the highest data, gaps included, rounded up to a
    // multiple of 4. Data at 0x8000 and then 4 bytes at 0x10000 give 0x10004 - 0x8000 = 0x8004.
    uint32_t size;
    // Set by a start address record in code images only. The linear form holds the address itself.
    // The segment form holds two 16-bit halves, and 0x1000 with 0x0123 gives 0x1000 * 16 + 0x123 =
    // 0x10123.
    uint32_t runAddress;
    // Indices count from the image start, so data at 0x20000 in an image starting at 0x1FFF0 is
    // found at index 16. Areas that are not listed go unchecked in that case.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expect;  // index, bytes
};

// The order of records decides how the start is found. Without an extended address record before
// the data, a later record may lie lower and pull the start down: data at 0x140 and then at 0x100
// ends with the first block at index 0x40, and its former places must read 0xFF again. With one
// before the data, the first data record fixes the start, and the refused cases show that lower
// data is then an error.
TEST(HexReader, LoadsValidFiles) {
    // Some cases sit right on a limit. Sixteen bytes at 0x080FFFF0 end exactly at 0x08100000 and
    // fill the window to its last byte. The empty data record at 0 must not count as the first
    // one, or the start would not be 0x08000010. In ":010000000FF" the checksum is 'F' and a
    // missing digit, read as 0xF0; with 0x01 and 0x0F the sum is 0x100, whose low byte is 0 as
    // required.
    const Accepted cases[] = {
        {"extended linear address gives the start",
         ImageKind::Code,
         Lines({":020000040800F2", Data(0, Seq(16)), Data(0x10, Seq(16, 16)), EndOfFile()}),
         0x08000000,
         32,
         kEarlierRun,
         {{0, Seq(32)}}},
        {"absolute placement begins at the lowest record",
         ImageKind::Code,
         Lines({Data(0x8A00, Seq(16)), Data(0x8A10, Seq(16, 16)), EndOfFile()}),
         0x8A00,
         0x20,
         kEarlierRun,
         {{0, Seq(32)}}},
        {"gap reads 0xFF",
         ImageKind::Code,
         Lines({Data(0, Seq(16)), Data(0x20, Seq(16, 0x20)), EndOfFile()}),
         0,
         0x30,
         kEarlierRun,
         {{0, Seq(16)}, {0x10, Fill(16)}, {0x20, Seq(16, 0x20)}}},
        {"one record of 16 bytes",
         ImageKind::Code,
         Lines({Data(0, Seq(16)), EndOfFile()}),
         0,
         16,
         kEarlierRun,
         {{0, Seq(16)}, {16, Fill(16)}}},
        {"18 bytes round up to 20",
         ImageKind::Code,
         Lines({Data(0, Seq(16)), Data(0x10, {0xAA, 0xBB}), EndOfFile()}),
         0,
         20,
         kEarlierRun,
         {{16, {0xAA, 0xBB, 0xFF, 0xFF}}}},
        {"records across a 64 KiB boundary",
         ImageKind::Code,
         Lines({ExtendedLinear(1), Data(0xFFF0, Seq(16)), ExtendedLinear(2), Data(0, Seq(16, 16)),
                EndOfFile()}),
         0x1FFF0,
         32,
         kEarlierRun,
         {{0, Seq(32)}}},
        {"last byte of the window",
         ImageKind::Code,
         Lines({ExtendedLinear(0x0800), Data(0, Seq(4)), ExtendedLinear(0x080F),
                Data(0xFFF0, Seq(16)), EndOfFile()}),
         0x08000000,
         0x100000,
         kEarlierRun,
         {{0, Seq(4)}, {4, Fill(4)}, {0xFFFF0, Seq(16)}}},
        {"start linear address sets the code run address",
         ImageKind::Code,
         Lines({Data(0, Seq(4)), HexRecord(0x05, 0, {0x00, 0x00, 0x01, 0x23}), EndOfFile()}),
         0,
         4,
         0x123,
         {{0, Seq(4)}}},
        {"start linear address is ignored for data",
         ImageKind::Data,
         Lines({Data(0, Seq(4)), HexRecord(0x05, 0, {0x00, 0x00, 0x01, 0x23}), EndOfFile()}),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"a short start linear address is ignored for data",
         ImageKind::Data,
         Lines({Data(0, Seq(4)), HexRecord(0x05, 0, {0x01}), EndOfFile()}),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        // As objcopy writes an image that passes 64 KiB below 1 MiB.
        {"extended segment address moves later data up",
         ImageKind::Code,
         Lines({Data(0xFFF0, Seq(16)), HexRecord(0x02, 0, {0x10, 0x00}), Data(0, Seq(16, 16)),
                EndOfFile()}),
         0xFFF0,
         32,
         kEarlierRun,
         {{0, Seq(32)}}},
        {"extended segment address before any data gives the start",
         ImageKind::Data,
         Lines({HexRecord(0x02, 0, {0x08, 0xA0}), Data(0x10, Seq(4)), EndOfFile()}),
         0x8A10,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"start segment address sets the code run address",
         ImageKind::Code,
         Lines({Data(0, Seq(4)), HexRecord(0x03, 0, {0x10, 0x00, 0x01, 0x23}), EndOfFile()}),
         0,
         4,
         0x10123,
         {{0, Seq(4)}}},
        {"start segment address is ignored for data",
         ImageKind::Data,
         Lines({Data(0, Seq(4)), HexRecord(0x03, 0, {0x10, 0x00, 0x01, 0x23}), EndOfFile()}),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"unknown records change nothing",
         ImageKind::Code,
         Lines({Data(0, Seq(16)), HexRecord(0x07, 0, {9}), Data(0x10, Seq(16, 16)), EndOfFile()}),
         0,
         32,
         kEarlierRun,
         {{0, Seq(32)}}},
        {"absolute placement moves the image down and leaves no copy",
         ImageKind::Code,
         Lines({Data(0x0140, Seq(8, 0x40)), Data(0x0100, Seq(8)), EndOfFile()}),
         0x100,
         0x48,
         kEarlierRun,
         {{0, Seq(8)}, {8, Fill(0x38)}, {0x40, Seq(8, 0x40)}, {0x100, Fill(8)}, {0x140, Fill(8)}}},
        {"extended address after the first record keeps absolute placement",
         ImageKind::Code,
         Lines({Data(0x8000, Seq(4)), ExtendedLinear(1), Data(0, Seq(4, 4)), EndOfFile()}),
         0x8000,
         0x8004,
         kEarlierRun,
         {{0, Seq(4)}, {4, Fill(4)}, {0x8000, Seq(4, 4)}}},
        {"extended address record uses its first two bytes",
         ImageKind::Code,
         Lines({HexRecord(0x04, 0x1234, {0x00, 0x01, 0x99}), Data(0, Seq(4)), EndOfFile()}),
         0x10000,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"32-byte records",
         ImageKind::Code,
         Lines({Data(0, Seq(32)), Data(0x20, Seq(32, 32)), EndOfFile()}),
         0,
         64,
         kEarlierRun,
         {{0, Seq(64)}}},
        {"255-byte record",
         ImageKind::Code,
         Lines({Data(0, Seq(255)), EndOfFile()}),
         0,
         256,
         kEarlierRun,
         {{0, Seq(255)}, {255, {0xFF}}}},
        {"zero-length data record places nothing",
         ImageKind::Code,
         Lines({Data(0, {}), ExtendedLinear(0x0800), Data(0x10, Seq(4)), EndOfFile()}),
         0x08000010,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"text after the end-of-file record is never read",
         ImageKind::Code,
         Lines({Data(0, Seq(4)), ":00000001FF", "not a record", "", ":0"}),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        {"text after the checksum is ignored",
         ImageKind::Code,
         Lines({Data(0, Seq(4)) + "  trailing", EndOfFile() + "x"}),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
        // The character just past the line counts as NUL, so a checksum
        // ending in 0 may lose its last digit.
        {"checksum digit just past the line reads as 0",
         ImageKind::Code,
         Lines({":010000000FF", EndOfFile()}),
         0,
         4,
         kEarlierRun,
         {{0, {0x0F, 0xFF, 0xFF, 0xFF}}}},
        {"no line end after the end-of-file record",
         ImageKind::Data,
         Data(0, Seq(4)) + "\n" + EndOfFile(),
         0,
         4,
         kEarlierRun,
         {{0, Seq(4)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh earlier image for each case keeps one load from supplying bytes that the next
        // one should have written.
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        ASSERT_TRUE(LoadHexText(image, c.text, c.kind, kName, report));
        EXPECT_TRUE(report.shown.empty());
        EXPECT_EQ(image.startAddress, c.startAddress);
        EXPECT_EQ(image.size, c.size);
        EXPECT_EQ(image.runAddress, c.runAddress);
        EXPECT_EQ(image.crc, ImageCrc16(std::span<const uint8_t>(image.bytes.data(), image.size)));
        EXPECT_EQ(image.path, "earlier.hex");
        for (const auto& [index, bytes] : c.expect) {
            // Stops the case before the iterators below could run past the image if a table entry
            // is wrong.
            ASSERT_LE(index + bytes.size(), image.bytes.size());
            EXPECT_EQ(std::vector<uint8_t>(image.bytes.begin() + index,
                                           image.bytes.begin() + index + bytes.size()),
                      bytes)
                << "at index " << index;
        }
    }
}

// The message is the full text the user would see. Where it names a line, lines count from 1, and
// it is the line on which reading stopped.
struct Refused {
    const char* name;
    ImageKind kind;
    std::string text;
    std::string message;
};

// Some of these texts fail only after valid records. One has already given a start address and
// data before its bad checksum, so neither may have reached the image by then.
TEST(HexReader, RefusesBrokenFilesAndKeepsTheImage) {
    // The code and data readers word this error differently, and the text is compared byte by
    // byte, full-width punctuation included. A text that runs out before its end-of-file record
    // gives the same message, as does an empty line.
    const std::string codeColon = "hex format error，should start by“：” !";
    const std::string dataColon = "hex format error， must start by“：”!";
    const std::string checksum = "CheckSum error in HEX Record File!";
    // The window cases differ in where the data crosses the limit. Sixteen bytes at 0x080FFFF8
    // start inside and end at 0x08100008. Segment 0xF000 with offset 0xFFFE gives 0xFFFFE, and 4
    // bytes from there end at 0x100002. Data at 0xFFFFFFFF would wrap to a small end address in
    // 32-bit arithmetic, yet must still be refused. A checksum missing both digits is an error,
    // unlike the single missing digit that the accepted table allows.
    const Refused cases[] = {
        {"checksum one too high", ImageKind::Code, Lines({":0400000000010203F7", EndOfFile()}),
         checksum},
        {"bad checksum after a start record and data", ImageKind::Code,
         Lines({HexRecord(0x05, 0, {0, 0, 1, 0x23}), Data(0, Seq(4)), ":0400040000010203F3",
                EndOfFile()}),
         checksum},
        {"bad end-of-file checksum", ImageKind::Data, Lines({Data(0, Seq(4)), ":00000001FE"}),
         checksum},
        {"no colon (code)", ImageKind::Code, Lines({"0400000000010203F6", EndOfFile()}), codeColon},
        {"no colon (data)", ImageKind::Data, Lines({"0400000000010203F6", EndOfFile()}), dataColon},
        {"no end-of-file record", ImageKind::Code, Lines({Data(0, Seq(4))}), codeColon},
        {"empty line before the end", ImageKind::Data, Lines({Data(0, Seq(4)), "", EndOfFile()}),
         dataColon},
        {"empty file", ImageKind::Code, "", codeColon},
        {"line cut in the header", ImageKind::Code, Lines({Data(0, Seq(4)), ":0400100000"}),
         "Error: fw.hex, line 2: the line ends before its record does!"},
        {"colon alone", ImageKind::Code, Lines({":", EndOfFile()}),
         "Error: fw.hex, line 1: the line ends before its record does!"},
        {"line cut in the data", ImageKind::Data, Lines({":04000000000102", EndOfFile()}),
         "Error: fw.hex, line 1: the line ends before its record does!"},
        {"whole checksum missing", ImageKind::Code, Lines({":0400000000010203", EndOfFile()}),
         "Error: fw.hex, line 1: the line ends before its record does!"},
        {"record below the image start", ImageKind::Code,
         Lines({ExtendedLinear(0x0800), Data(0x100, Seq(4)), Data(0x0FC, Seq(4)), EndOfFile()}),
         "Error: fw.hex, line 3: data at 0x080000FC lies below the image start 0x08000100!"},
        {"record past the window", ImageKind::Code,
         Lines({ExtendedLinear(0x0800), Data(0, Seq(4)), ExtendedLinear(0x0810), Data(0, Seq(1)),
                EndOfFile()}),
         "Error: fw.hex, line 4: data at 0x08100000 lies outside the 1 MiB image window!"},
        {"record across the window end", ImageKind::Data,
         Lines({ExtendedLinear(0x0800), Data(0, Seq(4)), ExtendedLinear(0x080F),
                Data(0xFFF8, Seq(16)), EndOfFile()}),
         "Error: fw.hex, line 4: data at 0x080FFFF8 lies outside the 1 MiB image window!"},
        {"absolute record reaching 1 MiB", ImageKind::Code,
         Lines({Data(0, Seq(4)), ExtendedLinear(0x000F), Data(0xFFFC, Seq(8)), EndOfFile()}),
         "Error: fw.hex, line 3: data at 0x000FFFFC lies outside the 1 MiB image window!"},
        {"absolute record far above the window", ImageKind::Code,
         Lines({Data(0, Seq(4)), ExtendedLinear(0xFFFF), Data(0xFFFF, Seq(4)), EndOfFile()}),
         "Error: fw.hex, line 3: data at 0xFFFFFFFF lies outside the 1 MiB image window!"},
        {"end-of-file record before any data", ImageKind::Code,
         Lines({ExtendedLinear(1), EndOfFile()}),
         "Error: fw.hex, line 2: end-of-file record before any data record!"},
        {"extended address record with one byte", ImageKind::Code,
         Lines({HexRecord(0x04, 0, {0x08}), Data(0, Seq(4)), EndOfFile()}),
         "Error: fw.hex, line 1: extended linear address record needs 2 data bytes!"},
        {"start address record with three bytes", ImageKind::Code,
         Lines({Data(0, Seq(4)), HexRecord(0x05, 0, {0, 1, 2}), EndOfFile()}),
         "Error: fw.hex, line 2: start linear address record needs 4 data bytes!"},
        {"segment address record with one byte", ImageKind::Data,
         Lines({Data(0, Seq(4)), HexRecord(0x02, 0, {0x10}), EndOfFile()}),
         "Error: fw.hex, line 2: extended segment address record needs 2 data bytes!"},
        {"start segment address record with three bytes", ImageKind::Code,
         Lines({Data(0, Seq(4)), HexRecord(0x03, 0, {0, 1, 2}), EndOfFile()}),
         "Error: fw.hex, line 2: start segment address record needs 4 data bytes!"},
        {"segment record taking data past the window", ImageKind::Code,
         Lines({Data(0, Seq(4)), HexRecord(0x02, 0, {0xF0, 0x00}), Data(0xFFFE, Seq(4)),
                EndOfFile()}),
         "Error: fw.hex, line 3: data at 0x000FFFFE lies outside the 1 MiB image window!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        EXPECT_FALSE(LoadHexText(image, c.text, c.kind, kName, report));
        EXPECT_EQ(report.shown, std::vector<std::string>{c.message});
        // A full comparison with the state before the load, so a refusal after several good
        // records must leave no trace of them.
        testing::ExpectSameImage(image, EarlierImage());
    }
}

TEST(HexReader, LowerCaseAndCrLfLoadTheSameImage) {
    std::vector<std::string> upper, lower;
    // Sixteen records cover 0x00 to 0xFF. The starting value changes with the address, so the data
    // holds many hex letters and swapped records would not compare equal.
    for (uint16_t a = 0; a < 0x100; a += 0x10) {
        upper.push_back(HexRecord(0x00, a, Seq(16, static_cast<uint8_t>(a * 3 + 0xA5))));
        lower.push_back(HexRecord(0x00, a, Seq(16, static_cast<uint8_t>(a * 3 + 0xA5)), true));
    }
    upper.push_back(EndOfFile());
    // Written out by hand because letter case is the point here, and EndOfFile supplies the
    // upper-case list.
    lower.push_back(":00000001ff");
    FirmwareImage reference = EarlierImage();
    RecordingReport report;
    ASSERT_TRUE(LoadHexText(reference, Lines(upper), ImageKind::Code, kName, report));
    // Covers lower case and CRLF separately and then together. The carriage return follows the
    // checksum, where further text is ignored.
    for (const auto& text : {Lines(lower), Lines(upper, "\r\n"), Lines(lower, "\r\n")}) {
        FirmwareImage image = EarlierImage();
        ASSERT_TRUE(LoadHexText(image, text, ImageKind::Code, kName, report));
        // Compares against a loaded image instead of fixed numbers, so any difference in bytes,
        // CRC or addresses shows.
        testing::ExpectSameImage(image, reference);
    }
    EXPECT_TRUE(report.shown.empty());
}

TEST(HexReader, ALoadReplacesTheWholeEarlierImage) {
    FirmwareImage image = EarlierImage();
    RecordingReport report;
    ASSERT_TRUE(
        LoadHexText(image, Lines({Data(0, Seq(4)), EndOfFile()}), ImageKind::Code, kName, report));
    // Only the first 4 bytes hold data, so the whole rest of the 1 MiB must be 0xFF. This differs
    // from the raw binary loader, which keeps the earlier contents past its padded size.
    EXPECT_EQ(std::count(image.bytes.begin() + 4, image.bytes.end(), 0xFF),
              static_cast<std::ptrdiff_t>(image.bytes.size() - 4));
}

TEST(HexReader, FileReadersOpenThePathAndNameTheVariant) {
    testing::TempDir dir;
    const std::string path =
        dir.Write("fw.hex", Lines({":020000040800F2", Data(0, Seq(8)), EndOfFile()}, "\r\n"));
    RecordingReport report;

    FirmwareImage code = EarlierImage();
    ASSERT_TRUE(LoadCodeHex(code, path, report));
    EXPECT_EQ(code.startAddress, 0x08000000u);
    EXPECT_EQ(code.size, 8u);
    EXPECT_EQ(code.path, "earlier.hex");  // the caller owns path and extension

    FirmwareImage data = EarlierImage();
    ASSERT_TRUE(LoadDataHex(data, path, report));
    // Both readers were given the same file, so equal CRCs show that the kind of image does not
    // affect the bytes placed.
    EXPECT_EQ(data.crc, code.crc);
    EXPECT_TRUE(report.shown.empty());

    const struct {
        // One pointer type serves both readers, so their signatures have to stay alike for this
        // table to compile.
        bool (*load)(FirmwareImage&, const std::string&, ImageReport&);
        std::string path;
        std::string message;
    } failures[] = {
        {LoadCodeHex, dir.Path("missing.hex"), "Error: file open failed!"},
        {LoadDataHex, dir.Path("missing.hex"), "Error: file open failed !"},
        {LoadCodeHex, dir.Path(""),
         "Error: " + dir.Path("") + ": file read failed (Is a directory)!"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message);
        FirmwareImage image = EarlierImage();
        RecordingReport failed;
        EXPECT_FALSE(f.load(image, f.path, failed));
        EXPECT_EQ(failed.shown, std::vector<std::string>{f.message});
        testing::ExpectSameImage(image, EarlierImage());
    }
}

}  // namespace
}  // namespace vesk::image
