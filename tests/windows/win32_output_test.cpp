// vesk-flash's output on Windows: pipes and files get the UTF-8 bytes whole.
// (Wine's consoles work only with a display, which these tests do not have.)

#include "cli/win32_output.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::cli {
namespace {

// Chinese and full-width punctuation, written in pieces that cut characters.
const std::string kText = " Uart 通信失败，请检查 Uart 接线正确后重新连接进入 Boot mode ！！！\r\n";

void WriteInPieces(std::ostream& out) {
    for (size_t at = 0; at < kText.size(); at += 5) out << kText.substr(at, 5);
    out.flush();
}

TEST(Win32Output, PipesAndFilesGetTheUtf8Bytes) {
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 1 << 16));
    EXPECT_EQ(OutputKindOf(write), OutputKind::Bytes);
    {
        auto out = MakeOutputStream(write);
        WriteInPieces(*out);
    }
    std::string got(kText.size() + 16, '\0');
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(read, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
    got.resize(n);
    EXPECT_EQ(got, kText);
    ::CloseHandle(read);
    ::CloseHandle(write);

    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "vesk-output-test.txt";
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OutputKindOf(file), OutputKind::Bytes);
    {
        auto out = MakeOutputStream(file);
        WriteInPieces(*out);
    }
    ::CloseHandle(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    EXPECT_EQ(whole.str(), kText);
    in.close();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vesk::cli
