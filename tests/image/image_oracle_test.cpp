// Our readers and CRC against independent tools: srec_cat for the image a
// HEX or S-record file describes, binutils (as, ld, objcopy, readelf) for
// ELF files, Python's crcmod for CRC-16/X-25.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_text.h"
#include "image/crc16.h"
#include "image/elf_reader.h"
#include "image/image_loader.h"
#include "image/image_writers.h"
#include "image/srec_reader.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

using testing::HexRecord;

bool HaveCommand(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RandomHex {
    std::string text;
    uint32_t lowest = 0;
};

// A valid file of non-overlapping records. Either relative placement (an
// extended address first, records rising from the first one, possibly across
// 64 KiB boundaries) or absolute placement (records in any order below
// 64 KiB, some above it after an extended address). Random record lengths
// up to 255, gaps, case, line ends and start records.
RandomHex MakeRandomHex(std::mt19937& rng) {
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    const bool lower = pick(0, 1);
    const char* eol = pick(0, 1) ? "\r\n" : "\n";
    auto length = [&] { return pick(0, 9) == 0 ? pick(1, 255) : pick(1, 32); };
    auto bytes = [&](uint32_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    // Pieces of (address, bytes), none crossing a 64 KiB boundary.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces;
    const bool relative = pick(0, 1);
    uint32_t address = relative ? pick(0, 0xFFF0) << 16 | pick(0, 0xFFFF) : pick(0, 0x8000);
    const uint32_t limit = relative ? pick(1, 200000) : 0x10000;
    const uint32_t end = relative ? address + limit : 0x10000;
    while (address < end && pieces.size() < 3000) {
        uint32_t n = std::min(length(), end - address);
        n = std::min(n, 0x10000 - (address & 0xFFFF));
        pieces.emplace_back(address, bytes(n));
        address += n + (pick(0, 3) == 0 ? pick(1, 300) : 0);
    }
    RandomHex out;
    out.lowest = pieces.front().first;
    if (!relative) {
        std::shuffle(pieces.begin(), pieces.end(), rng);
        for (auto& p : pieces) out.lowest = std::min(out.lowest, p.first);
        // A few records above 64 KiB, still inside the window.
        const uint32_t upper = pick(1, 15);
        for (uint32_t a = 0; a < pick(0, 2000); a += 64)
            pieces.emplace_back(upper << 16 | a, bytes(pick(1, 64)));
    }
    uint32_t upper = relative ? 0x10000 : 0;  // force an extended address first when relative
    for (const auto& [a, data] : pieces) {
        if (a >> 16 != upper) {
            upper = a >> 16;
            out.text +=
                HexRecord(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)},
                          lower) +
                eol;
        }
        out.text += HexRecord(0x00, static_cast<uint16_t>(a), data, lower) + eol;
        if (pick(0, 500) == 0) out.text += HexRecord(0x05, 0, bytes(4), lower) + eol;
    }
    out.text += std::string(lower ? ":00000001ff" : ":00000001FF") + eol;
    return out;
}

TEST(ImageOracle, HexImagesMatchSrecCat) {
    if (!HaveCommand("command -v srec_cat"))
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    testing::TempDir dir;
    std::mt19937 rng(20240305);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RandomHex hex = MakeRandomHex(rng);
        const std::string in = dir.Write("in.hex", hex.text);
        const std::string out = dir.Path("out.bin");
        // srec_cat moves the lowest address to 0 and fills the gaps with 0xFF.
        char offset[32];
        std::snprintf(offset, sizeof offset, "-0x%X", hex.lowest);
        const std::string input = "'(' '" + in + "' -Intel -offset " + offset + " ')'";
        const std::string log = dir.Path("srec_cat.log");
        const std::string command = "srec_cat " + input + " -fill 0xFF -over " + input + " -o '" +
                                    out + "' -Binary >'" + log + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadFile(log);
        const std::string expected = ReadFile(out);
        ASSERT_FALSE(expected.empty());

        FirmwareImage image;
        testing::RecordingReport report;
        ASSERT_TRUE(LoadCodeHex(image, in, report))
            << (report.shown.empty() ? "" : report.shown[0]);
        EXPECT_EQ(image.startAddress, hex.lowest);
        EXPECT_EQ(image.size, (expected.size() + 3) / 4 * 4);
        ASSERT_LE(image.size, image.bytes.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        for (size_t i = expected.size(); i < image.size; ++i) EXPECT_EQ(image.bytes[i], 0xFF);
    }
}

bool SameBytes(const std::string& expected, const FirmwareImage& image) {
    return expected.size() <= image.size &&
           std::equal(expected.begin(), expected.end(), image.bytes.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Runs `command` in the shell; its output goes to `log`.
void RunTool(const std::string& command, const std::string& log) {
    ASSERT_EQ(std::system((command + " >'" + log + "' 2>&1").c_str()), 0) << command << "\n"
                                                                          << ReadFile(log);
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// What readelf says after `key` on its line ("Entry point address:").
std::string ReadelfField(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = text.find_first_not_of(' ', at + key.size());
    return text.substr(from, text.find('\n', from) - from);
}

// Firmware linked by ld as a chip's would be: the build ID, code and
// constants in flash, constants sometimes in a second flash bank further up
// (a gap), initialised data run in RAM but stored in flash behind the code
// (AT>), .bss in RAM only. Compared with objcopy's binary (0xFF gaps) and
// with our HEX reader over objcopy's Intel HEX of the same file. With flash
// at 0x8A00 ld maps the file's headers into the first segment.
TEST(ImageOracle, ElfImagesMatchObjcopy) {
    if (!HaveCommand(
            "{ command -v as && command -v ld && command -v objcopy && command -v readelf; }"))
        GTEST_SKIP() << "binutils is not installed";
    testing::TempDir dir;
    std::mt19937 rng(20261218);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    const uint32_t bases[] = {0x0, 0x8A00, 0x08000000, 0x00400000};
    int differences = 0;
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool is64 = round % 2 == 1;
        const uint32_t flash = bases[(round / 2) % 4];
        const uint32_t text = pick(1, 6000), rodata = pick(1, 3000), data = pick(0, 2000);
        const uint32_t entryAt = pick(0, text - 1);
        const bool secondBank = pick(0, 1);
        dir.Write("text.bin", RandomBytes(rng, text));
        dir.Write("rodata.bin", RandomBytes(rng, rodata));
        dir.Write("data.bin", RandomBytes(rng, data));
        dir.Write("fw.s", fmt::format(R"(.section .text
.incbin "{0}/text.bin", 0, {1}
.global _start
_start:
.incbin "{0}/text.bin", {1}
.section .rodata
.incbin "{0}/rodata.bin"
.section .data
.incbin "{0}/data.bin"
.section .bss
.skip {2}
)",
                                      dir.Path(""), entryAt, pick(1, 4096)));
        const uint32_t bank2 = flash + 0x40000 + pick(0, 0x100) * 4;
        dir.Write("fw.ld", fmt::format(R"(MEMORY {{
  FLASH (rx) : ORIGIN = {0:#x}, LENGTH = 0x40000
  BANK2 (r) : ORIGIN = {1:#x}, LENGTH = 0x40000
  RAM (rw) : ORIGIN = 0x20000000, LENGTH = 0x10000
}}
ENTRY(_start)
SECTIONS {{
  .note.gnu.build-id : {{ *(.note.gnu.build-id) }} > FLASH
  .text : {{ *(.text) }} > FLASH
  .rodata : {{ *(.rodata) }} > {2}
  .data : {{ *(.data) }} > RAM AT> FLASH
  .bss (NOLOAD) : {{ *(.bss) }} > RAM
  /DISCARD/ : {{ *(.note.gnu.property) *(.comment) }}
}}
)",
                                       flash, bank2, secondBank ? "BANK2" : "FLASH"));
        const std::string elf = dir.Path("fw.elf"), log = dir.Path("tools.log");
        RunTool(fmt::format("as {} -o '{}' '{}'", is64 ? "--64" : "--32", dir.Path("fw.o"),
                            dir.Path("fw.s")),
                log);
        RunTool(
            fmt::format("ld -m {} --build-id -T '{}' -o '{}' '{}'",
                        is64 ? "elf_x86_64" : "elf_i386", dir.Path("fw.ld"), elf, dir.Path("fw.o")),
            log);
        RunTool(fmt::format("objcopy -O binary --gap-fill 0xFF '{}' '{}'", elf, dir.Path("fw.bin")),
                log);
        RunTool(fmt::format("objcopy -O ihex '{}' '{}'", elf, dir.Path("fw.hex")), log);
        RunTool(fmt::format("readelf -hn '{}'", elf), dir.Path("readelf.txt"));
        const std::string expected = ReadFile(dir.Path("fw.bin"));
        const std::string readelf = ReadFile(dir.Path("readelf.txt"));

        FirmwareImage image, fromHex;
        testing::RecordingReport report;
        ASSERT_TRUE(LoadElf(image, elf, ImageKind::Code, report))
            << (report.shown.empty() ? "" : report.shown[0]);
        EXPECT_EQ(image.startAddress, flash);
        const bool same =
            image.size == (expected.size() + 3) / 4 * 4 && SameBytes(expected, image) &&
            std::all_of(image.bytes.begin() + static_cast<long>(expected.size()),
                        image.bytes.begin() + image.size, [](uint8_t b) { return b == 0xFF; });
        EXPECT_TRUE(same);
        differences += same ? 0 : 1;
        // Below 1 MiB objcopy addresses by segment records (02, 03), above
        // by linear ones (04, 05).
        ASSERT_TRUE(LoadCodeHex(fromHex, dir.Path("fw.hex"), report));
        EXPECT_EQ(fromHex.startAddress, image.startAddress);
        EXPECT_EQ(fromHex.size, image.size);
        EXPECT_EQ(fromHex.crc, image.crc);
        EXPECT_EQ(fromHex.runAddress, image.runAddress);
        EXPECT_EQ(fmt::format("{:#x}", image.runAddress),
                  ReadelfField(readelf, "Entry point address:"));
        EXPECT_EQ(image.buildId, ReadelfField(readelf, "Build ID:"));
        EXPECT_EQ(image.buildId.size(), 40u);
    }
    std::printf("ELF files compared with objcopy: %d, differences: %d\n", rounds, differences);
}

// Random images written by srec_cat as S-records of each address width,
// compared with srec_cat's own binary of the same file; our S-record and HEX
// writers' output read back by srec_cat gives the same bytes.
TEST(ImageOracle, SrecImagesMatchSrecCat) {
    if (!HaveCommand("command -v srec_cat"))
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    testing::TempDir dir;
    std::mt19937 rng(20261219);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    int differences = 0;
    const int rounds = 24;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // S1, S2 or S3 records, the image inside what they address.
        const unsigned width = 2 + round % 3;
        const uint64_t space = uint64_t{1} << (8 * width);
        const uint32_t start = pick(0, static_cast<uint32_t>(space - 16));
        const uint32_t size =
            pick(1, static_cast<uint32_t>(std::min<uint64_t>(200000, space - start)));
        const std::string in = dir.Write("in.bin", RandomBytes(rng, size));
        // A hole inside the image, so a gap is filled as well.
        const uint32_t hole = size > 2 ? pick(1, size - 2) : 0;
        const uint32_t holeEnd = size > 2 ? std::min(size - 1, hole + pick(0, 500)) : 0;
        const std::string srec = dir.Path("in.srec"), log = dir.Path("srec_cat.log");
        RunTool(fmt::format("srec_cat '{}' -Binary -exclude {} {} -offset {} -o '{}' -Motorola "
                            "-address-length={}",
                            in, hole, holeEnd, start, srec, width),
                log);
        // srec_cat's binary from the lowest address, gaps 0xFF.
        const std::string input = fmt::format("'(' '{}' -Motorola -offset -{} ')'", srec, start);
        RunTool(fmt::format("srec_cat {0} -fill 0xFF -over {0} -o '{1}' -Binary", input,
                            dir.Path("out.bin")),
                log);
        const std::string expected = ReadFile(dir.Path("out.bin"));

        FirmwareImage image;
        testing::RecordingReport report;
        ASSERT_TRUE(LoadSrec(image, srec, ImageKind::Code, report))
            << (report.shown.empty() ? "" : report.shown[0]);
        EXPECT_EQ(image.startAddress, start);
        const bool same = image.size == (expected.size() + 3) / 4 * 4 && SameBytes(expected, image);
        EXPECT_TRUE(same);
        differences += same ? 0 : 1;

        // Our writers, read back by srec_cat.
        for (const char* name : {"ours.srec", "ours.hex"}) {
            std::string error;
            const auto text = ImageFileText(image, OutputFormatFor(name), true, name, error);
            ASSERT_TRUE(text) << error;
            const std::string ours = dir.Write(name, *text);
            const std::string format = name[5] == 's' ? "-Motorola" : "-Intel";
            const std::string back =
                fmt::format("'(' '{}' {} -offset -{} ')'", ours, format, start);
            RunTool(fmt::format("srec_cat {0} -o '{1}' -Binary", back, dir.Path("back.bin")), log);
            const std::string written = ReadFile(dir.Path("back.bin"));
            EXPECT_EQ(written.size(), image.size) << name;
            EXPECT_TRUE(SameBytes(written, image)) << name;
        }
    }
    std::printf("S-record files compared with srec_cat: %d, differences: %d\n", rounds,
                differences);
}

TEST(ImageOracle, CrcMatchesCrcmodX25) {
    // Debian's own interpreter first: python3-crcmod is installed for it,
    // and a python3 earlier on PATH (pyenv, venv) may lack it.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (python.empty() &&
            HaveCommand(std::string(candidate) + " -c 'import crcmod.predefined'"))
            python = candidate;
    if (python.empty()) GTEST_SKIP() << "python3-crcmod is not installed";
    testing::TempDir dir;
    std::mt19937 rng(99);
    const size_t lengths[] = {0, 1, 2, 7, 15, 16, 17, 31, 33, 255, 1000, 4097, 65537, 1048576};
    std::string command = python +
                          " -c \"import sys, crcmod.predefined as c; f = c.mkCrcFun('x-25'); "
                          "[print('%04X' % f(open(p, 'rb').read())) for p in sys.argv[1:]]\"";
    std::vector<uint16_t> ours;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        std::string buf(lengths[i], '\0');
        for (auto& ch : buf) ch = static_cast<char>(rng());
        ours.push_back(ImageCrc16(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size())));
        command += " '" + dir.Write("buf" + std::to_string(i), buf) + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(output);
    for (size_t i = 0; i < std::size(lengths); ++i) {
        unsigned theirs = 0;
        ASSERT_TRUE(lines >> std::hex >> theirs) << "missing result " << i;
        EXPECT_EQ(ours[i], theirs) << "length " << lengths[i];
    }
}

}  // namespace
}  // namespace vesk::image
