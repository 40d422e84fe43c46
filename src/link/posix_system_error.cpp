/*
 * Builds the SystemError from errno alone: its number and the strerror text.
 */
#include <cstring>

#include "link/system_error.h"

namespace vesk::link {

SystemError DescribeSystemError(int errnoValue, unsigned long /*systemError*/) {
    return {static_cast<unsigned long>(errnoValue), std::strerror(errnoValue)};
}

}  // namespace vesk::link
