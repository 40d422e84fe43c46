#include "cli/utf8_split.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::cli {
namespace {

// "芯" is E8 8A AF, "，" (full-width comma) EF BC 8C, "é" C3 A9, "😀" F0 9F 98 80.
TEST(WholeUtf8Prefix, HoldsBackOnlyACharacterCutShort) {
    const struct {
        std::string bytes;
        size_t whole;
    } cases[] = {
        {"", 0},
        {"Code OK!", 8},
        {"\xE8\x8A\xAF", 3},
        {"a\xE8", 1},
        {"a\xE8\x8A", 1},
        {"\xEF\xBC\x8C\xEF\xBC", 3},
        {"\xC3", 0},
        {"\xC3\xA9", 2},
        {"x\xF0\x9F\x98", 1},
        {"x\xF0\x9F\x98\x80", 5},
        // Not UTF-8: never held back.
        {"\x8A\x8A\x8A\x8A", 4},
        {"\xFF", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WholeUtf8Prefix(c.bytes), c.whole) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace vesk::cli
