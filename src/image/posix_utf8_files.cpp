/*
 * Passes UTF-8 names unchanged to the C library and turns an unset environment variable into an
 * empty string.
 */
#include <cstdlib>

#include "image/utf8_files.h"

namespace vesk::image {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string EnvironmentUtf8(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace vesk::image
