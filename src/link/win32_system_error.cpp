#include <cstring>

#include "link/system_error.h"
#include "link/windows_api.h"

namespace vesk::link {

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

SystemError DescribeSystemError(int errnoValue, unsigned long systemError) {
    // errno values mean nothing to a Windows user next to Win32's own
    // numbers (5 is "Access is denied" there): the Win32 error wins.
    if (systemError == 0)
        return {static_cast<unsigned long>(errnoValue), std::strerror(errnoValue)};
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, systemError, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 ? Utf8(buffer, static_cast<int>(length)) : std::string();
    if (buffer) ::LocalFree(buffer);
    // The system's texts end in ".\r\n"; the reason's own sentence goes on.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = std::strerror(errnoValue);
    return {systemError, std::move(text)};
}

}  // namespace vesk::link
