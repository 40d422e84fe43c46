/*
 * Checks the ELF reader on small files assembled in memory, so no file on disk is involved. A plan
 * describes the segments and notes, BuildElf turns it into bytes, and LoadElfBytes reads those
 * into an image. The accepted cases check placement, padding, CRC, run address and build ID. The
 * refused ones change either the plan or the finished bytes and require one exact message and an
 * untouched image. A last test cuts valid files at each possible length.
 */
#include "image/elf_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "image/crc16.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::BuildElf;
using testing::EarlierImage;
using testing::ElfLayout;
using testing::ElfPlan;
using testing::GnuNote;
using testing::Put;
using testing::RecordingReport;
using testing::Seq;

constexpr const char* kName = "fw.elf";
// The GNU note type that carries a build ID; the reader shows its contents as lower-case hex.
constexpr uint32_t kBuildIdNote = 3;

// The span does not own the bytes, so the string must outlive its use. A temporary passed inside a
// call lives until that full expression ends, which is long enough for the load.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Flash at 0x08000000 with code, initialised data stored right behind it
// (its run address in RAM), .bss in RAM only, and a build ID note.
ElfPlan Firmware(bool is64) {
    ElfPlan plan;
    plan.is64 = is64;
    plan.entry = 0x08000011;
    // The second segment has 6 bytes in the file but 0x40 in memory, and the third has none in the
    // file. Only file contents may reach the image, so the third must neither stretch the image to
    // 0x20000100 nor be refused as outside the window.
    plan.segments = {
        {0x08000000, Seq(10, 1)}, {0x08000010, Seq(6, 0x80), 0x40}, {0x20000100, {}, 0x200}};
    plan.noteSections = {GnuNote(kBuildIdNote, {0xDE, 0xAD, 0xBE, 0xEF})};
    return plan;
}

TEST(ElfReader, LoadsSegmentsAtTheirLoadAddresses) {
    for (const bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        ASSERT_TRUE(
            LoadElfBytes(image, Bytes(BuildElf(Firmware(is64))), ImageKind::Code, kName, report));
        EXPECT_TRUE(report.shown.empty());
        EXPECT_EQ(image.startAddress, 0x08000000u);
        EXPECT_EQ(image.size, 24u);  // 0x16 bytes padded to a multiple of 4
        std::vector<uint8_t> expected = Seq(10, 1);
        // The code ends at 0x0800000A and the data begins at 0x08000010, so indices 10 to 15
        // belong to no segment and must read 0xFF.
        expected.resize(16, 0xFF);  // the gap
        const auto data = Seq(6, 0x80);
        expected.insert(expected.end(), data.begin(), data.end());
        expected.resize(24, 0xFF);  // the pad; .bss programs nothing
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes.begin()));
        EXPECT_EQ(image.crc, ImageCrc16(std::span<const uint8_t>(image.bytes.data(), 24)));
        // The entry point is taken over exactly, odd address included.
        EXPECT_EQ(image.runAddress, 0x08000011u);
        EXPECT_EQ(image.buildId, "deadbeef");
        EXPECT_EQ(image.path, "earlier.hex");  // the reader leaves path and extension
    }
}

TEST(ElfReader, DataImageKeepsItsRunAddressAndNoBuildIdClearsTheOld) {
    ElfPlan plan = Firmware(false);
    plan.noteSections.clear();
    FirmwareImage image = EarlierImage();
    RecordingReport report;
    ASSERT_TRUE(LoadElfBytes(image, Bytes(BuildElf(plan)), ImageKind::Data, kName, report));
    // The entry point applies to code images only, so a data load must leave the earlier run
    // address in place.
    EXPECT_EQ(image.runAddress, EarlierImage().runAddress);
    // The earlier image had a build ID. Keeping it would tie the new contents to the wrong build,
    // so a file without the note has to clear it.
    EXPECT_EQ(image.buildId, "");
}

// ld maps the ELF and program headers into the first segment when they fit
// below its first section; a segment may even hold nothing else.
TEST(ElfReader, HeadersMappedIntoASegmentAreNotProgrammed) {
    ElfPlan plan;
    std::vector<uint8_t> mapped = Seq(16, 0xA0);  // as if headers
    const auto code = Seq(8, 1);
    mapped.insert(mapped.end(), code.begin(), code.end());
    plan.segments = {{0x8000, mapped}, {0x9000, Seq(4)}};
    // The section now begins 16 bytes into the segment, which moves the image start from 0x8000 to
    // 0x8010.
    plan.segments[0].unsectioned = 16;
    // No section covers the segment at 0x9000, so its 4 bytes are left out and the size stays 8
    // instead of reaching up to 0x9004.
    plan.segments[1].sectionless = true;
    FirmwareImage image;
    RecordingReport report;
    ASSERT_TRUE(LoadElfBytes(image, Bytes(BuildElf(plan)), ImageKind::Code, kName, report));
    EXPECT_EQ(image.startAddress, 0x8010u);
    EXPECT_EQ(image.size, 8u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), image.bytes.begin()));

    // Without a section table the segments are taken whole.
    plan.sectionTable = false;
    ASSERT_TRUE(LoadElfBytes(image, Bytes(BuildElf(plan)), ImageKind::Code, kName, report));
    EXPECT_EQ(image.startAddress, 0x8000u);
    // From 0x8000 to the end of the second segment at 0x9004 is 0x1004 bytes, gap included.
    EXPECT_EQ(image.size, 0x1004u);
    EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), image.bytes.begin()));
}

TEST(ElfReader, RefusesWhatCannotBeProgrammed) {
    using Edit = std::function<void(ElfPlan&)>;
    using Patch = std::function<void(std::string&, const ElfLayout&)>;
    // A case spoils the file in one of two ways: edit changes the plan before the file is built,
    // for faults the builder can express, and patch changes the finished bytes, for fields it
    // would otherwise fill in correctly. The one not needed is null.
    const struct Case {
        const char* name;
        Edit edit;
        // Patches may use 32-bit field offsets because the loop builds from Firmware(false). For
        // example, phoff + 20 is the memory size of the first segment; writing 2 there puts it
        // below the 10 bytes of file contents.
        Patch patch;
        std::string message;
    } cases[] = {
        {"not ELF", nullptr, [](std::string& f, const ElfLayout&) { f[1] = 'X'; },
         "Error: fw.elf: not an ELF file!"},
        {"big-endian", nullptr, [](std::string& f, const ElfLayout&) { f[5] = 2; },
         "Error: fw.elf: a big-endian ELF file; only little-endian files are read!"},
        {"unknown class", nullptr, [](std::string& f, const ElfLayout&) { f[4] = 3; },
         "Error: fw.elf: malformed ELF file: unknown class (neither 32- nor 64-bit)!"},
        {"relocatable object", [](ElfPlan& s) { s.type = 1; }, nullptr,
         "Error: fw.elf: a relocatable object (not linked); link it into an executable first!"},
        {"core file", [](ElfPlan& s) { s.type = 4; }, nullptr,
         "Error: fw.elf: ELF file type 4 is neither an executable nor a shared object!"},
        {"only .bss",
         [](ElfPlan& s) {
             s.segments = {{0x20000000, {}, 0x100}};
         },
         nullptr, "Error: fw.elf: no loadable segment with contents!"},
        {"overlapping segments",
         [](ElfPlan& s) {
             // The overlapping pair is first and third in the file with another segment between
             // them, so comparing neighbours in file order would not find it. The message gives
             // inclusive ends: 0x1004 plus 8 bytes ends at 0x100B.
             s.segments = {{0x1000, Seq(8)}, {0x2000, Seq(4)}, {0x1004, Seq(8)}};
         },
         nullptr,
         "Error: fw.elf: segments 0x00001000-0x00001007 and 0x00001004-0x0000100B overlap!"},
        {"segment beyond the window",
         [](ElfPlan& s) {
             // The window covers 0x100000 bytes from the lowest segment, so 0x08100000 is the
             // first address outside it.
             s.segments = {{0x08000000, Seq(4)}, {0x08100000, Seq(4)}};
         },
         nullptr,
         "Error: fw.elf: segment 0x08100000-0x08100003 lies outside the 1 MiB image window "
         "from 0x08000000!"},
        {"segment past 4 GiB",
         [](ElfPlan& s) {
             // The start fits in 32 bits but the last byte is at 0x100000003. The sum needs a
             // wider type, or it would wrap to 3 and seem to fit.
             s.segments = {{0xFFFFFFFC, Seq(8)}};
         },
         nullptr,
         "Error: fw.elf: segment 0xFFFFFFFC-0x100000003 lies outside the 1 MiB image window "
         "from 0xFFFFFFFC!"},
        {"entry point past 4 GiB",
         [](ElfPlan& s) {
             // Only the 64-bit class has an entry field wide enough for this value; the 32-bit one
             // would store 0.
             s.is64 = true;
             s.entry = 0x100000000;
         },
         nullptr,
         "Error: fw.elf: the entry point 0x100000000 lies beyond the 32-bit address space!"},
        {"file size above memory size", nullptr,
         [](std::string& f, const ElfLayout& l) { Put(f, l.phoff + 20, 2, 4); },
         "Error: fw.elf: malformed ELF file: a segment's file size exceeds its memory size!"},
        {"cut inside the header", nullptr, [](std::string& f, const ElfLayout&) { f.resize(40); },
         "Error: fw.elf: truncated ELF file: the file header runs past its end!"},
        {"program headers past the end", nullptr,
         [](std::string& f, const ElfLayout& l) { Put(f, l.phoffField, f.size() - 8, 4); },
         "Error: fw.elf: truncated ELF file: the program headers run past its end!"},
        {"section headers past the end", nullptr,
         [](std::string& f, const ElfLayout& l) { f.resize(l.shoff + 50); },
         "Error: fw.elf: truncated ELF file: the section headers run past its end!"},
        {"segment contents past the end", nullptr,
         [](std::string& f, const ElfLayout& l) { Put(f, l.phoff + 4, 0xFFFFFFF0, 4); },
         "Error: fw.elf: truncated ELF file: a segment's contents run past its end!"},
        {"program header entry too small", nullptr,
         [](std::string& f, const ElfLayout& l) { Put(f, l.phentsizeField, 8, 2); },
         "Error: fw.elf: malformed ELF file: a header table's entry size is too small!"},
        {"note larger than its section", nullptr,
         [](std::string& f, const ElfLayout& l) {
             // The section headers end the file and the builder adds notes after the other
             // sections, so the last header is the note's. Its size field is 20 bytes in for a
             // 32-bit file.
             Put(f, f.size() - l.shentsize + 20, 0xFFFFFFFF, 4);  // the last section's size
         },
         "Error: fw.elf: truncated ELF file: a note section runs past its end!"},
        {"note's contents past its section",
         [](ElfPlan& s) {
             auto note = GnuNote(kBuildIdNote, {1, 2, 3, 4});
             // This is the low byte of the length. The note then claims 12 + 4 + 40 = 56 bytes,
             // while its section holds 20.
             note[4] = 40;  // descsz
             s.noteSections = {note};
         },
         nullptr, "Error: fw.elf: malformed ELF file: a note runs past the end of its section!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElfPlan plan = Firmware(false);
        if (c.edit) c.edit(plan);
        ElfLayout layout;
        std::string file = BuildElf(plan, &layout);
        // Patching has to follow the build, since the layout it relies on is filled in there.
        if (c.patch) c.patch(file, layout);
        FirmwareImage image = EarlierImage();
        RecordingReport report;
        EXPECT_FALSE(LoadElfBytes(image, Bytes(file), ImageKind::Code, kName, report));
        // Comparing the whole list also proves that the failure was reported once, with no second
        // message.
        EXPECT_EQ(report.shown, std::vector<std::string>{c.message});
        testing::ExpectSameImage(image, EarlierImage());
    }
}

// Every prefix of a valid file is refused or loaded without reading past it
// (ASan watches the reads in the sanitizer build).
TEST(ElfReader, EveryCutOfAFileIsRefused) {
    for (const bool is64 : {false, true}) {
        const std::string file = BuildElf(Firmware(is64));
        // The section headers end the file, so even a cut of one byte leaves the file header
        // describing a table that is no longer complete.
        for (size_t n = 0; n < file.size(); ++n) {
            // The copy is sized to the cut, so a read past it leaves the allocation and is
            // noticed. A view into the full file would hide such a read.
            const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
            FirmwareImage image;
            RecordingReport report;
            EXPECT_FALSE(LoadElfBytes(image, cut, ImageKind::Code, kName, report)) << n;
        }
    }
}

}  // namespace
}  // namespace vesk::image
