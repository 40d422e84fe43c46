#pragma once
// One line of a command script: a whole frame written as hex pairs. Pure
// text-to-bytes rules, no I/O.
//
// Blanks (space, tab) may stand anywhere between digits. A slash or a
// backslash starts a comment, except as the first byte's second digit. The
// first byte must be 0xAA; nothing else is checked or added.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/typed_frame.h"

namespace vesk::console {

enum class ScriptLineKind {
    Frame,           // `count` bytes to send
    Skip,            // empty, blanks only, a comment, or one lone character
    FirstByteNotAa,  // the first byte is not 0xAA
    OddCount,        // a digit left alone at the end of the line
    TooLong,         // more than kMaxFrameBytes bytes: refused, never sent cut
};

struct ScriptLine {
    ScriptLineKind kind = ScriptLineKind::Skip;
    size_t count = 0;
};

// Parses `line` (without its line end) into `out`.
ScriptLine ParseScriptLine(std::string_view line, std::span<uint8_t, kMaxFrameBytes> out);

}  // namespace vesk::console
