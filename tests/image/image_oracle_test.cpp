// Our readers and CRC against independent tools: srec_cat for the image a
// HEX file describes, Python's crcmod for CRC-16/X-25.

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
#include "image/image_loader.h"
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
