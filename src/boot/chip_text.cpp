/*
 * Turns arbitrary bytes into printable text and folds text into a single line. ChipText walks its
 * input one UTF-8 sequence at a time, with Utf8Length deciding whether the next bytes are copied
 * or escaped. OneLine works separately on blanks and line ends. Neither keeps state between calls,
 * and empty input gives empty text.
 */
#include "boot/chip_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace vesk::boot {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0. Overlong
// forms, surrogates and code points above U+10FFFF are not valid.
size_t Utf8Length(std::string_view s) {
    // Goes through uint8_t because char may be signed, which would break the range comparisons.
    // The caller must pass at least one byte, since b(0) is read unchecked.
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 AF would be a three-byte spelling of "/", so after E0 the second byte starts at
        // A0.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 and up would encode the surrogates from U+D800.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 would already be U+110000.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test stands first, so a sequence cut off at the end of the input is refused before
    // b(1) is read.
    if (s.size() < length || b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string ChipText(std::string_view bytes, bool keepLineEnds) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        const size_t length = Utf8Length(bytes.substr(i));
        const bool control = c < 0x20 || c == 0x7F;
        const bool kept = c == '\t' || (keepLineEnds && (c == '\r' || c == '\n'));
        // Just the one offending byte is escaped, and decoding resumes at the next: E2 41 becomes
        // "\xE2A", so the readable "A" survives.
        if (length == 0 || (control && !kept)) {
            text += fmt::format("\\x{:02X}", c);
            ++i;
            continue;
        }
        text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

std::string OneLine(std::string_view text) {
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string line;
    for (size_t i = 0; i < text.size();) {
        if (!isBlank(text[i])) {
            line += text[i++];
            continue;
        }
        // Takes the whole run of blanks and line ends before deciding. "a \r\n b" becomes "a b",
        // while "a  b" without a line end keeps both blanks. A run with a line end at the start or
        // end of the text leaves nothing.
        size_t end = i;
        bool broken = false;
        while (end < text.size() && isBlank(text[end])) broken |= isBreak(text[end++]);
        if (!broken)
            line.append(text.substr(i, end - i));
        else if (i != 0 && end != text.size())
            line += ' ';
        i = end;
    }
    return line;
}

}  // namespace vesk::boot
