#include "link/open_failure.h"

// Windows names no owner of a COM port to an ordinary program: the open
// failure's own message stands alone.

namespace vesk::link {

std::vector<std::string> OpenFailureReasons(const std::string& /*portName*/, int /*error*/) {
    return {};
}

std::optional<PortHolder> FindPortHolder(const std::string& /*portName*/) { return std::nullopt; }

}  // namespace vesk::link
