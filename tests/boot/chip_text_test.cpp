/*
 * Checks how text received from a chip or another source is made fit to show. ChipText keeps valid
 * UTF-8 and writes other bytes and control characters as \xNN, while OneLine folds a message with
 * several lines into one.
 */
#include "boot/chip_text.h"

#include <gtest/gtest.h>

namespace vesk::boot {
namespace {

TEST(ChipTextTest, ValidUtf8StaysEveryOtherByteAndControlIsEscaped) {
    struct Case {
        std::string bytes;
        // When true, CR and LF pass through instead of being escaped; a tab stays in both modes.
        bool keepLineEnds;
        std::string text;
    };
    const Case cases[] = {
        {"KT470xP_Boot_V1.0", false, "KT470xP_Boot_V1.0"},
        {"\xE8\x8A\xAF\xE7\x89\x87_Boot", false, "\xE8\x8A\xAF\xE7\x89\x87_Boot"},  // 芯片
        {"KT\xFF\xFE_Boot", false, "KT\\xFF\\xFE_Boot"},
        {"\xE8\x8A", false, "\\xE8\\x8A"},                    // cut short
        {"\xC0\xAF", false, "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"a\x1B[2Jb\x7F", false, "a\\x1B[2Jb\\x7F"},          // a terminal escape
        {"line 1\r\nline 2\ttab", false, "line 1\\x0D\\x0Aline 2\ttab"},
        {"line 1\r\nline 2\ttab", true, "line 1\r\nline 2\ttab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChipText(c.bytes, c.keepLineEnds), c.text) << c.bytes;
        // Once safe, always the same.
        EXPECT_EQ(ChipText(c.text, c.keepLineEnds), c.text) << c.bytes;
    }
}

TEST(ChipTextTest, OneLineJoinsLinesWithOneBlankAndDropsEndingBreaks) {
    EXPECT_EQ(OneLine("could not connect: refused\n\tIs the server running?\n"),
              "could not connect: refused Is the server running?");
    // Breaks at either end vanish without leaving a blank, and the double blank inside the text is
    // kept.
    EXPECT_EQ(OneLine("\r\nwrite  failed\r\n\r\n"), "write  failed");
    EXPECT_EQ(OneLine("no break at all"), "no break at all");
}

}  // namespace
}  // namespace vesk::boot
