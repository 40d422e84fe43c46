#pragma once
// Texts that come from a chip (its identity, an application's output) are
// outside input: any bytes at all. They are made safe once, where they enter,
// so every printer, JSON writer, store and window downstream gets valid UTF-8
// without control characters and never has to think about it again.

#include <string>
#include <string_view>

namespace vesk::boot {

// `bytes` as a safe text: valid UTF-8 stays as it is; a byte that is not part
// of a valid UTF-8 sequence, and every control character, becomes "\xNN".
// Tabs stay; with `keepLineEnds` so do "\r" and "\n" (for output that comes
// in lines). Escaping an escaped text changes nothing, so a text may pass
// through it again on its way out.
std::string ChipText(std::string_view bytes, bool keepLineEnds = false);

// A text for a place that holds one line (a result line, a record's
// reason): every run of line ends, with the blanks around it, becomes one
// blank, and line ends at either end go.
std::string OneLine(std::string_view text);

}  // namespace vesk::boot
