#include <cstdlib>
#include <string>

#include "image/utf8_files.h"

namespace vesk::image {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    // The path converts from UTF-8 by itself; the mode is plain ASCII.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(PathFromUtf8(path).c_str(), wideMode.c_str());
}

std::string EnvironmentUtf8(const char* name) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wideName.c_str());
    return value ? Utf8Of(std::filesystem::path(value)) : "";
}

}  // namespace vesk::image
