#pragma once
// A port list entry is "<port> #<driver>"; the port a connection opens is the
// entry up to its first blank.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::link {

inline std::string PortNameOf(std::string_view entry) {
    return std::string(entry.substr(0, entry.find(' ')));
}

// Lists show their entries in this order, case ignored; entries that compare
// equal keep the order they came in.
inline void SortListEntries(std::vector<std::string>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
        });
}

}  // namespace vesk::link
