/*
 * Pins down three text conversions: UTF-8 to wide text and back, line ends for an edit control,
 * and file dialog filters. The expected values are spelled out here, while the inputs are partly
 * the program's own message constants, so changing such a constant can fail a test too.
 */
#include "win32gui/wide_text.h"

#include <gtest/gtest.h>

#include "app/app_messages.h"

namespace vesk::win32gui {
namespace {

using namespace std::string_literals;

TEST(WideText, ChineseAndFullWidthMarksSurviveTheRoundTrip) {
    const std::string text = app::msg::kUartLost;
    const std::wstring wide = Widen(text);
    EXPECT_NE(wide.find(L"\u901a\u4fe1\u5931\u8d25\uff0c"), std::wstring::npos);  // 通信失败，
    EXPECT_NE(wide.find(L"\uff01\uff01\uff01"), std::wstring::npos);              // ！！！
    EXPECT_EQ(Narrow(wide), text);
}

TEST(WideText, EditTextBreaksLinesAtCrLfOnly) {
    struct Case {
        const char* in;
        const wchar_t* out;
    };
    for (const Case& c : {Case{"a\nb\n", L"a\r\nb\r\n"}, Case{"a\r\nb", L"a\r\nb"}, Case{"", L""},
                          Case{"\n\n", L"\r\n\r\n"}}) {
        EXPECT_EQ(ForEdit(c.in), c.out) << c.in;
    }
    // A line end split between two appends stays one line end.
    bool afterCr = false;
    // afterCr carries state from the first call to the second, so the joined text must hold one
    // \r\n rather than \r\r\n.
    const std::wstring first = ForEdit("OK! \r", afterCr);
    EXPECT_EQ(first + ForEdit("\nnext", afterCr), L"OK! \r\nnext");
}

TEST(WideText, FileDialogFiltersAsTheSystemTakesThem) {
    struct Case {
        const char* model;
        std::wstring windows;
    };
    // The s suffix keeps the embedded nulls; a plain literal would end at the first one. This
    // piece closes with a single null because more pairs follow it, while each full list below
    // ends in two.
    const std::wstring kElfSrec =
        L"ELF and S-record Files(*.elf,*.axf,*.out,*.srec,*.s19,*.s28,*.s37,*.mot)\0"
        L"*.ELF;*.AXF;*.OUT;*.SREC;*.S19;*.S28;*.S37;*.MOT\0"s;
    const Case cases[] = {
        {app::msg::kCodeFileFilter,
         L"Supported Files(*.hex,*.bin)\0*.HEX;*.BIN\0"s + kElfSrec + L"All Files(*.*)\0*.*\0\0"s},
        {app::msg::kTextFileFilter, L"Supported Files(*.txt)\0*.TXT\0All Files(*.*)\0*.*\0\0"s},
        {app::msg::kDataFileFilter,
         L"Supported Files(*.hex)\0*.HEX\0"s + kElfSrec + L"All Files(*.*)\0*.*\0\0"s},
        {app::msg::kScriptFileFilter, L"All Files(*.*)\0*.*\0\0"s},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsFilter(c.model), c.windows) << c.model;
}

}  // namespace
}  // namespace vesk::win32gui
