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
#include <string>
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

// The next line of a script text from `pos`: its text without the line end
// (LF or CR LF) and the position after its line end. Reads to the end of the
// text whatever its line ends are.
struct ScriptTextLine {
    std::string_view text;
    size_t next = 0;
};
ScriptTextLine NextScriptLine(std::string_view contents, size_t pos);

// The first line the script run would refuse, with its number from 1; kind
// Frame when every line can be sent.
struct ScriptCheck {
    ScriptLineKind kind = ScriptLineKind::Frame;
    int line = 0;
};
ScriptCheck CheckScript(std::string_view contents);

// The message box of a refused line (FirstByteNotAa, OddCount, TooLong).
std::string ScriptLineMessage(ScriptLineKind kind, int lineNumber);

// Reads a whole script file. False when it cannot be opened or read (a
// directory included).
bool ReadScriptFile(const std::string& path, std::string& contents);

}  // namespace vesk::console
