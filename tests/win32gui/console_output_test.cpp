// vesk-flash's output to a console on Windows: written as Unicode, the
// characters a console shows are the text's whatever its code page. Here
// because Wine's consoles work only with a display, which these tests have.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli/win32_output.h"

namespace vesk::cli {
namespace {

// Chinese and full-width punctuation, written in pieces that cut characters.
const std::string kText = " Uart 通信失败，请检查 Uart 接线正确后重新连接进入 Boot mode ！！！\r\n";

TEST(Win32Output, AConsoleGetsUnicode) {
    // A console of the test's own: ctest gives it pipes, not a console.
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    HANDLE screen =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::SetConsoleOutputCP(437);
    EXPECT_EQ(OutputKindOf(screen), OutputKind::Console);
    {
        auto out = MakeOutputStream(screen);
        for (size_t at = 0; at < kText.size(); at += 5) *out << kText.substr(at, 5);
        out->flush();
    }
    const std::wstring expected = L" Uart 通信失败，请检查";
    std::wstring got(expected.size(), L'\0');
    DWORD n = 0;
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen, got.data(), static_cast<DWORD>(got.size()),
                                              COORD{0, 0}, &n));
    got.resize(n);
    EXPECT_EQ(got, expected);
    ::CloseHandle(screen);
    ::FreeConsole();
}

}  // namespace
}  // namespace vesk::cli
