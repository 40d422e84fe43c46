#include "cli/utf8_split.h"

namespace vesk::cli {

size_t WholeUtf8Prefix(std::string_view bytes) {
    // A lead byte among the last three, and how many bytes its character needs.
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t needs = (byte & 0xE0) == 0xC0   ? 2
                             : (byte & 0xF0) == 0xE0 ? 3
                             : (byte & 0xF8) == 0xF0 ? 4
                                                     : 1;
        return needs > back ? n - back : n;
    }
    return n;
}

}  // namespace vesk::cli
