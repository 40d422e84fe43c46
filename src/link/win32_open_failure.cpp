#include <cerrno>
#include <cstdio>

#include "link/link_messages.h"
#include "link/open_failure.h"
#include "link/system_error.h"

// Windows names no owner of a COM port to an ordinary program: the reason
// is the system's own error, in its words and with its number.

namespace vesk::link {

namespace {

std::string Format(const char* pattern, const std::string& port, const SystemError& error) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, port.c_str(), error.text.c_str(), error.number);
    return text;
}

}  // namespace

std::vector<std::string> OpenFailureReasons(const std::string& portName, int error,
                                            unsigned long systemError) {
    switch (error) {
        case ENOENT:
            return {Format(msg::kPortGoneFmt, portName, {})};
        case EBUSY:
            return {Format(msg::kWin32InUseFmt, portName, DescribeSystemError(error, systemError))};
        default:
            return {Format(msg::kWin32OpenFailedFmt, portName,
                           DescribeSystemError(error, systemError))};
    }
}

std::optional<PortHolder> FindPortHolder(const std::string& /*portName*/) { return std::nullopt; }

}  // namespace vesk::link
