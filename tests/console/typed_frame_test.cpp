/*
 * Checks the three text steps around a typed frame: ParseTypedFrame turns the text into bytes,
 * TxLength gives the length shown for it, and FormatReply turns the received bytes into a display
 * line. The first and last run from tables, one row per test. The parser drops spaces, but takes
 * other characters as digits, tabs and line breaks included.
 */
#include "console/typed_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vesk::console {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows with an error status expect no bytes. Empty or blank text is Ok with no bytes, so a caller
// has to look at the count as well as the status.
struct TypedCase {
    const char* name;
    std::string text;
    TypedStatus status;
    Bytes bytes;
};

// Every pair ends in a space, the last one too, so the size limit is also tested with trailing
// blanks.
std::string Pairs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "5A ";
    return text;
}

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedFrameTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedFrameTest, ParsesAsTheConsoleSends) {
    const TypedCase& c = GetParam();
    std::array<uint8_t, kMaxFrameBytes> out{};
    const TypedFrame frame = ParseTypedFrame(c.text, out);
    EXPECT_EQ(frame.status, c.status);
    // Fatal, since the count bounds the copy below.
    ASSERT_EQ(frame.count, c.bytes.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(frame.count)), c.bytes);
}

// In TabMakesOdd the tab counts as a digit, which makes five. In LineBreakIsADigit both characters
// are worth 255: (255 * 16 + 255) mod 256 = 239, which is 0xEF.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedFrameTest,
    ::testing::Values(
        TypedCase{"Spaced", "AA A1 00 55", TypedStatus::Ok, {0xAA, 0xA1, 0x00, 0x55}},
        TypedCase{"SpaceInsideBytes", "A A A 1 0 0 5 5", TypedStatus::Ok, {0xAA, 0xA1, 0x00, 0x55}},
        TypedCase{"LowerCase", "aa e3 00 55 ", TypedStatus::Ok, {0xAA, 0xE3, 0x00, 0x55}},
        TypedCase{"Empty", "", TypedStatus::Ok, {}},
        TypedCase{"BlanksOnly", "   ", TypedStatus::Ok, {}},
        TypedCase{"OddDigits", "AA A", TypedStatus::OddCount, {}},
        TypedCase{"OddBeforeTrailingSpace", "AA A ", TypedStatus::OddCount, {}},
        // A tab is a digit worth 255: (255 * 16 + 10) mod 256.
        TypedCase{"TabIsADigit", "AA\tA", TypedStatus::Ok, {0xAA, 0xFA}},
        TypedCase{"TabMakesOdd", "AA\tA1", TypedStatus::OddCount, {}},
        TypedCase{"LineBreakIsADigit", "AA\r\n", TypedStatus::Ok, {0xAA, 0xEF}},
        TypedCase{"Max512", Pairs(512), TypedStatus::Ok, Bytes(512, 0x5A)},
        TypedCase{"Over512", Pairs(513), TypedStatus::TooLong, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The length is half the number of characters, rounded down, and not the number of parsed bytes:
// "AA A1 00 55" has 11 characters and gives 5, although it holds 4 bytes.
TEST(TxLength, CountsCharactersBlanksIncluded) {
    EXPECT_EQ(TxLength("AA A1"), 2u);
    EXPECT_EQ(TxLength("AAA1"), 2u);
    EXPECT_EQ(TxLength("AA A1 00 55"), 5u);
    EXPECT_EQ(TxLength(""), 0u);
}

// The sent frame is an input because it decides whether the reply is trimmed. The count says how
// many bytes of rx are valid, and may be smaller than rx.
struct ReplyCase {
    const char* name;
    Bytes tx;
    Bytes rx;
    uint32_t count;
    std::string line;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class FormatReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FormatReplyTest, ShowsUpperCaseHexWithoutSeparators) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(FormatReply(c.tx, c.rx, c.count), c.line);
}

// For command 0xAF with 3 or 6 in the fourth sent byte, the line drops the first three reply bytes
// and the last one: AA AF 02 12 34 55 leaves 1234. With 5 there the reply stays whole. A reply too
// short to trim gives just the line end, as does a count of 0 even when rx holds a byte.
INSTANTIATE_TEST_SUITE_P(
    Replies, FormatReplyTest,
    ::testing::Values(
        ReplyCase{
            "Whole", {0xAA, 0xA1, 0x00, 0x55}, {0xAA, 0xD3, 0x01, 0x0f, 0x55}, 5, "AAD3010F55\r\n"},
        ReplyCase{"Nothing", {0xAA, 0xA1, 0x00, 0x55}, {0xAA}, 0, "\r\n"},
        ReplyCase{"SetBaudSelector3Trimmed",
                  {0xAA, 0xAF, 0x05, 0x03, 0, 0, 0, 0, 0x55},
                  {0xAA, 0xAF, 0x02, 0x12, 0x34, 0x55},
                  6,
                  "1234\r\n"},
        ReplyCase{"SetBaudSelector6Trimmed",
                  {0xAA, 0xAF, 0x05, 0x06, 0, 0, 0, 0, 0x55},
                  {0xAA, 0xAF, 0x01, 0x7E, 0x55},
                  5,
                  "7E\r\n"},
        ReplyCase{"SetBaudSelector5Whole",
                  {0xAA, 0xAF, 0x05, 0x05, 0, 0, 0, 0, 0x55},
                  {0xAA, 0xAF, 0x01, 0x00, 0x55},
                  5,
                  "AAAF010055\r\n"},
        ReplyCase{"TrimmedTooShort", {0xAA, 0xAF, 0x05, 0x03}, {0xAA, 0xAF}, 2, "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::console
