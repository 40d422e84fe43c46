// On Windows a link failure is told in the system's own words and numbers:
// FormatMessageW's text of the Win32 error, not the errno it was mapped to.

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boot/reasons.h"
#include "link/system_error.h"

namespace vesk::link {
namespace {

// The system's text of `error`, as FormatMessageW gives it.
std::string SystemText(DWORD error) {
    wchar_t text[512] = L"";
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, 512, nullptr);
    char utf8[2048] = "";
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

TEST(Win32SystemError, NamesTheWin32ErrorWithItsNumber) {
    const struct {
        DWORD win32;
        int errnoValue;
        unsigned long number;
    } cases[] = {
        {ERROR_ACCESS_DENIED, EBUSY, 5},
        {ERROR_DEVICE_NOT_CONNECTED, EIO, 1167},
        {ERROR_GEN_FAILURE, EIO, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const SystemError described = DescribeSystemError(c.errnoValue, c.win32);
        EXPECT_EQ(described.number, c.number);
        const std::string system = SystemText(c.win32);
        ASSERT_FALSE(system.empty());
        // Whole, but for the full stop and line end that close the system's sentence.
        EXPECT_EQ(system.rfind(described.text, 0), 0u) << system;
        EXPECT_FALSE(described.text.empty());
        EXPECT_NE(described.text.back(), '.');
        EXPECT_NE(described.text, std::strerror(c.errnoValue));

        Transfer lost;
        lost.error = c.errnoValue;
        lost.systemError = c.win32;
        EXPECT_EQ(boot::TransferText(lost),
                  "error " + std::to_string(c.number) + ", " + described.text);
    }
    // No Win32 call failed: the errno it carries, in the C library's words.
    EXPECT_EQ(DescribeSystemError(ECANCELED, 0).number, static_cast<unsigned long>(ECANCELED));
    EXPECT_EQ(DescribeSystemError(ECANCELED, 0).text, std::strerror(ECANCELED));
}

}  // namespace
}  // namespace vesk::link
