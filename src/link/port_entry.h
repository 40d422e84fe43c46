#pragma once
// A port list entry is "<port> #<driver>"; the port a connection opens is the
// entry up to its first blank.

#include <string>
#include <string_view>

namespace vesk::link {

inline std::string portNameOf(std::string_view entry) {
    return std::string(entry.substr(0, entry.find(' ')));
}

}  // namespace vesk::link
