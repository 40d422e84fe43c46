#include <string>

#include "image/utf8_files.h"

namespace vesk::image {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    // The path converts from UTF-8 by itself; the mode is plain ASCII.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(PathFromUtf8(path).c_str(), wideMode.c_str());
}

}  // namespace vesk::image
