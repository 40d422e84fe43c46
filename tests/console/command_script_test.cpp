/*
 * Feeds ParseScriptLine a table of single script lines and checks the kind it reports, the byte
 * count and the bytes it writes. The caller owns the output array, sized by kMaxFrameBytes, and
 * the parser fills it from the front. The rows cover blanks, both comment marks, odd digit counts,
 * a wrong first byte and the 512-byte limit.
 */
#include "console/command_script.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vesk::console {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows whose kind is not Frame expect no bytes, so a refused or skipped line must report a count
// of 0.
struct LineCase {
    const char* name;
    std::string line;
    ScriptLineKind kind;
    Bytes bytes;
};

// Builds a line of the given number of bytes: LongLine(3) gives "AA 01 01". The count must be at
// least 1, as the leading AA is written regardless.
std::string LongLine(int bytes) {
    std::string line = "AA";
    for (int i = 1; i < bytes; ++i) line += " 01";
    return line;
}

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ScriptLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScriptLineTest, ParsesAsTheScriptRunSends) {
    const LineCase& c = GetParam();
    std::array<uint8_t, kMaxFrameBytes> out{};
    const ScriptLine parsed = ParseScriptLine(c.line, out);
    EXPECT_EQ(parsed.kind, c.kind);
    // Fatal on purpose: the count bounds the copy out of the array below.
    ASSERT_EQ(parsed.count, c.bytes.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(parsed.count)), c.bytes);
}

const Bytes kInfo{0xAA, 0xA1, 0x00, 0x55};

// Blanks and tabs vanish even inside a byte, so "A A A1" reads as AA A1. A lone last digit gives
// OddCount at the end of the line but is dropped before a comment. In NonHexKeepsCode, G has code
// 71, and (71 * 16 + 0) mod 256 = 112, which is 0x70.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptLineTest,
    ::testing::Values(
        LineCase{"WithComment", "AA A1 00 55 // get info", ScriptLineKind::Frame, kInfo},
        LineCase{"SplitFirstByte", "A A A1 00 55", ScriptLineKind::Frame, kInfo},
        LineCase{"TabsAndBackslash", "\tAA\tA1 0 0 55\\x", ScriptLineKind::Frame, kInfo},
        LineCase{"NoBlanks", "AAA10055", ScriptLineKind::Frame, kInfo},
        LineCase{"NotAa", "A1 00 55", ScriptLineKind::FirstByteNotAa, {}},
        LineCase{"NotAaShort", "AB 00", ScriptLineKind::FirstByteNotAa, {}},
        // A slash as the first byte's second digit is a digit, not a comment.
        LineCase{"SlashAsSecondDigit", "A/ 00", ScriptLineKind::FirstByteNotAa, {}},
        LineCase{"Empty", "", ScriptLineKind::Skip, {}},
        LineCase{"BlanksOnly", " \t ", ScriptLineKind::Skip, {}},
        LineCase{"CommentOnly", "  // AA A1 00 55", ScriptLineKind::Skip, {}},
        LineCase{"BackslashComment", "\\ note", ScriptLineKind::Skip, {}},
        LineCase{"LoneCharacter", "  A  ", ScriptLineKind::Skip, {}},
        LineCase{"OddAtEnd", "AA 01 0", ScriptLineKind::OddCount, {}},
        LineCase{"OddBeforeCommentDropped", "AA 01 0 // x", ScriptLineKind::Frame, {0xAA, 0x01}},
        // A non-hex character keeps its own code (the HEX readers' rule).
        LineCase{"NonHexKeepsCode", "AA G0", ScriptLineKind::Frame, {0xAA, 0x70}},
        LineCase{"Max512", LongLine(512), ScriptLineKind::Frame,
                 [] {
                     Bytes b(512, 0x01);
                     b[0] = 0xAA;
                     return b;
                 }()},
        LineCase{"Over512Refused", LongLine(513), ScriptLineKind::TooLong, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::console
