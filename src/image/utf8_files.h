#pragma once
// File names are UTF-8 strings throughout the tool, on every platform. These
// turn them into paths and open them with the platform's own call (the wide
// one on Windows, so a name in any language opens), chosen by the build:
// posix_utf8_files.cpp or win32_utf8_files.cpp.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::image {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// std::fopen of a UTF-8 name: null with errno set when it fails.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// The environment variable `name` (ASCII) in UTF-8, "" when unset or empty.
// Windows keeps the environment in UTF-16: a folder such as %LOCALAPPDATA%
// under a user name in any language reads whole only through the wide call.
std::string EnvironmentUtf8(const char* name);

}  // namespace vesk::image
