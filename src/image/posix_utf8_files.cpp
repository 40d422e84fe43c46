#include "image/utf8_files.h"

namespace vesk::image {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace vesk::image
