#include "console/command_script.h"

#include "image/hex_pair.h"

namespace vesk::console {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsComment(char c) { return c == '/' || c == '\\'; }

constexpr uint8_t kFirstByte = 0xAA;

}  // namespace

ScriptLine ParseScriptLine(std::string_view line, std::span<uint8_t, kMaxFrameBytes> out) {
    size_t i = 0;
    const size_t end = line.size();
    auto skipBlanks = [&] {
        while (i < end && IsBlank(line[i])) ++i;
    };

    skipBlanks();
    if (i == end || IsComment(line[i])) return {ScriptLineKind::Skip, 0};
    const char first = line[i++];
    skipBlanks();
    if (i == end) return {ScriptLineKind::Skip, 0};
    // In this place a comment character counts as a digit.
    const char second = line[i++];
    out[0] = image::HexPairToByte(first, second);
    if (out[0] != kFirstByte) return {ScriptLineKind::FirstByteNotAa, 0};

    size_t n = 1;
    for (;;) {
        skipBlanks();
        if (i == end || IsComment(line[i])) break;
        const char high = line[i++];
        skipBlanks();
        if (i == end) return {ScriptLineKind::OddCount, 0};
        if (IsComment(line[i])) break;  // a lone digit before a comment is dropped
        const char low = line[i++];
        if (n == kMaxFrameBytes) return {ScriptLineKind::TooLong, 0};
        out[n++] = image::HexPairToByte(high, low);
    }
    return {ScriptLineKind::Frame, n};
}

}  // namespace vesk::console
