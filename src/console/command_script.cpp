/*
 * Turns script text into frames in two steps: NextScriptLine cuts one line out of the text, and
 * ParseScriptLine turns it into bytes in the caller's buffer. CheckScript runs both over a whole
 * script without sending, so its verdict follows the same rules as a run. Bytes in the buffer
 * count only when the kind is Frame.
 */
#include "console/command_script.h"

#include <array>
#include <cstdio>

#include "console/console_messages.h"
#include "image/hex_pair.h"

namespace vesk::console {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsComment(char c) { return c == '/' || c == '\\'; }

constexpr uint8_t kFirstByte = 0xAA;

}  // namespace

// Digits pair up whatever blanks lie between them: "A A 0 5 / x" gives AA 05 with count 2. "AA 1"
// is an OddCount, while "AA 1 / x" is a one-byte frame.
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
        // Tested only once a further pair has been read, so a line of exactly kMaxFrameBytes bytes
        // still passes.
        if (n == kMaxFrameBytes) return {ScriptLineKind::TooLong, 0};
        out[n++] = image::HexPairToByte(high, low);
    }
    return {ScriptLineKind::Frame, n};
}

ScriptTextLine NextScriptLine(std::string_view contents, size_t pos) {
    const size_t eol = contents.find('\n', pos);
    const size_t end = eol == std::string_view::npos ? contents.size() : eol;
    std::string_view text = contents.substr(pos, end - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // `next` lies past `pos` while text remains, so callers' loops end. For "AA\r\nBB" from 0 the
    // text is "AA" and next is 4.
    return {text, eol == std::string_view::npos ? contents.size() : eol + 1};
}

ScriptCheck CheckScript(std::string_view contents) {
    std::array<uint8_t, kMaxFrameBytes> scratch{};
    int number = 0;
    for (size_t pos = 0; pos < contents.size();) {
        const ScriptTextLine line = NextScriptLine(contents, pos);
        pos = line.next;
        // Skipped lines count too, so the number matches the line in an editor.
        ++number;
        const ScriptLineKind kind = ParseScriptLine(line.text, scratch).kind;
        if (kind != ScriptLineKind::Frame && kind != ScriptLineKind::Skip) return {kind, number};
    }
    return {ScriptLineKind::Frame, number};
}

std::string ScriptLineMessage(ScriptLineKind kind, int lineNumber) {
    const char* format = kind == ScriptLineKind::FirstByteNotAa ? msg::kFirstByteNotAaFmt
                         : kind == ScriptLineKind::OddCount     ? msg::kOddCountFmt
                                                                : msg::kLineTooLongFmt;
    char text[160];
    std::snprintf(text, sizeof text, format, lineNumber);
    return text;
}

bool ReadScriptFile(const std::string& path, std::string& contents) {
    // Binary mode keeps CR LF as stored, so positions match the file's bytes.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace vesk::console
