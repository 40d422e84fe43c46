#pragma once
// Where a stream of UTF-8 bytes written in pieces can be cut: a writer that
// converts each piece on its own must keep a character split between two
// writes until its last bytes arrive.

#include <cstddef>
#include <string_view>

namespace vesk::cli {

// The length of `bytes` without a multi-byte character cut short at its
// end: every byte when the last character is whole. Bytes that are no
// UTF-8 at all are never held back.
size_t WholeUtf8Prefix(std::string_view bytes);

}  // namespace vesk::cli
