// The real Win32 window under Wine and Xvfb, driven by messages. Its ports
// are simulated chips on ptys mapped as COM ports of the prefix
// (window_test.sh), each test that connects with a chip of its own:
// VESK_TEST_PORT, VESK_CONSOLE_PORT and VESK_REMOVAL_PORT answer,
// VESK_SILENT_PORT never does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// The controls' and device messages' headers need windows.h before them.
#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "app/production_board.h"
#include "boot/boot_messages.h"
#include "boot/session.h"
#include "image/crc16.h"
#include "image/image_writers.h"
#include "link/system_ports.h"
#include "tests/image/elf_builder.h"
#include "tests/output_capture.h"
#include "win32gui/wide_text.h"
#include "win32gui/window_arguments.h"
#include "window_driver.h"
#include "window_fixture.h"

namespace vesk::win32gui {
namespace {

using namespace app;
using namespace drive;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Position and size in pixels, each converted on its own as the dialog
// manager does (left, top, width, height).
RECT DialogRect(HWND dialog, int x, int y, int width, int height) {
    RECT r{x, y, width, height};
    ::MapDialogRect(dialog, &r);
    return r;
}

RECT ChildRect(HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string FaceOf(HWND w) {
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)), sizeof(font), &font);
    return Narrow(font.lfFaceName);
}

// The pixels one character leaves, black on white, in `font`.
std::vector<uint32_t> GlyphPixels(HFONT font, wchar_t c) {
    constexpr int kSide = 64;
    HDC dc = ::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
    HGDIOBJ oldFont = ::SelectObject(dc, font);
    ::PatBlt(dc, 0, 0, kSide, kSide, WHITENESS);
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    ::TextOutW(dc, 2, 2, &c, 1);
    ::GdiFlush();
    const auto* first = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> pixels(first, first + kSide * kSide);
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixels;
}

// What the About box's timer saw: the Chinese characters of its controls
// that drew as the box a font shows for a character it lacks.
struct AboutLook {
    bool seen = false;
    std::vector<std::string> checked;
    std::vector<std::string> boxes;
};
AboutLook gAboutLook;

void CALLBACK LookAtAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND about = ::GetActiveWindow();
    if (Text(about) != "关于 VESK_BootTool") return;
    ::KillTimer(nullptr, timer);
    gAboutLook.seen = true;
    // U+0378 is no character at all: every font draws its missing glyph.
    constexpr wchar_t kNoCharacter = 0x0378;
    for (HWND child = ::GetWindow(about, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        // The icon's "text" is its resource id.
        wchar_t kind[16] = L"";
        ::GetClassNameW(child, kind, 16);
        if (std::wstring(kind) == L"Static" &&
            (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            continue;
        }
        auto font = reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0));
        const std::wstring text = Widen(Text(child));
        const std::vector<uint32_t> missing = GlyphPixels(font, kNoCharacter);
        for (wchar_t c : text) {
            if (c < 0x2E80) continue;  // CJK and full-width forms from here
            const std::string shown = Narrow(std::wstring(1, c));
            gAboutLook.checked.push_back(shown);
            if (GlyphPixels(font, c) == missing) gAboutLook.boxes.push_back(shown);
        }
    }
    ::PostMessageW(about, WM_COMMAND, IDOK, 0);
}

TEST_F(WindowTest, StartsAsTemplate127DrawsIt) {
    HWND main = window_->hwnd();
    EXPECT_EQ(Text(main), "VESK_BootTool_V4.0");
    RECT client{};
    ::GetClientRect(main, &client);
    const RECT size = DialogRect(main, 0, 0, 403, 308);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    struct Expected {
        int id;
        const char* text;
        bool enabled;
        RECT at;  // dialog units: x, y, width, height
    };
    const Expected controls[] = {
        {id::kOpen, "&Open", true, {15, 68, 56, 21}},
        {id::kClose, "&Close", false, {78, 68, 56, 21}},
        {id::kAutoDownload, "&Auto Download", false, {15, 110, 121, 21}},
        {id::kErase, "&Erase", false, {15, 136, 56, 21}},
        {id::kDownload, "&Download ", false, {78, 136, 56, 21}},
        {id::kVerify, "&Verify", false, {15, 162, 56, 21}},
        {id::kRunApp, "&Run App", false, {78, 162, 56, 21}},
        {id::kDtr, "DTR", true, {113, 52, 27, 12}},
        {id::kCodeFile, "Code &File", true, {15, 216, 56, 21}},
        {id::kDataFile, "Data/EE&P File", false, {15, 240, 56, 21}},
        {id::kCodePath, "", true, {146, 221, 249, 13}},
        {id::kDataPath, "", false, {146, 243, 249, 13}},
        {id::kEepromCheck, "EEPROM", true, {99, 186, 38, 11}},
        {id::kTab, "", true, {142, 7, 253, 195}},
        {id::kProgress, "", true, {7, 284, 388, 7}},
    };
    for (const Expected& e : controls) {
        SCOPED_TRACE(e.id);
        HWND w = control(e.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Text(w), e.text);
        EXPECT_EQ(Enabled(w), e.enabled);
        const RECT want = DialogRect(main, e.at.left, e.at.top, e.at.right, e.at.bottom);
        const RECT got = ChildRect(w);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right - got.left, want.right);
        EXPECT_EQ(got.bottom - got.top, want.bottom);
    }
    EXPECT_TRUE(Checked(control(id::kCodeCheck)));
    EXPECT_FALSE(Checked(control(id::kDtr)));
    EXPECT_FALSE(Visible(control(id::kClearWindow)));
    EXPECT_EQ(FaceOf(control(id::kAutoDownload)), "Arial");
    EXPECT_EQ(FaceOf(window_->pageControl(dialog::kStatusPage, id::kStatusEdit)), "Arial");

    HWND mcu = control(id::kMcuType);
    EXPECT_EQ(Entries(mcu).size(), 13u);
    EXPECT_EQ(Text(mcu), "Select MCU");
    EXPECT_THAT(Entries(control(id::kBaudRate)),
                ElementsAre("2400", "4800", "9600", "19200", "38400", "57600", "115200", "256000"));
    EXPECT_EQ(Text(control(id::kBaudRate)), "115200");
    EXPECT_THAT(Entries(control(id::kPortNumber)), Contains(StartsWith(chipPort_ + " ")));

    HWND tab = control(id::kTab);
    ASSERT_EQ(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_TRUE(Visible(window_->page(dialog::kStatusPage)));
    EXPECT_FALSE(Visible(window_->page(dialog::kConsolePage)));
    EXPECT_FALSE(Visible(window_->page(dialog::kProductionPage)));
    EXPECT_EQ(Log(), std::string(msg::kSelectConfig));

    wchar_t about[64] = L"";
    ::GetMenuStringW(::GetSystemMenu(main, FALSE), 0x0010, about, 64, MF_BYCOMMAND);
    EXPECT_EQ(Narrow(about), "关于 VESK_BootTool(&A)...");
    EXPECT_TRUE(boxes_->boxes().empty());

    // The MCU Type's notification reaches the model, which refills the list.
    ASSERT_TRUE(Choose(*window_, id::kMcuType, "RV610W", true));
    EXPECT_THAT(Entries(control(id::kBaudRate)), ElementsAre("115200", "512000"));
    EXPECT_EQ(Text(control(id::kBaudRate)), "115200");
    EXPECT_TRUE(Enabled(control(id::kEepromCheck)));
}

// Opened from the link at the bottom edge by a click. The dialog's face has
// no Chinese glyphs; the system's font links must supply them, or "，", "版"
// and "确定" show as boxes.
TEST_F(WindowTest, AboutBoxFromItsLinkDrawsItsChineseText) {
    gAboutLook = {};
    HWND link = control(id::kAboutLink);
    ASSERT_TRUE(Visible(link));
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, LookAtAbout);
    ::PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    PumpUntil(
        *window_, [] { return gAboutLook.seen; }, 10000);
    ::KillTimer(nullptr, timer);
    ASSERT_TRUE(gAboutLook.seen);
    EXPECT_THAT(gAboutLook.checked, ElementsAre("，", "版", "确", "定"));
    EXPECT_THAT(gAboutLook.boxes, ElementsAre());
}

// The entries are wider than the closed box: it shows the device name, whole
// within its edit field, and Open takes the entry it stands for.
TEST_F(WindowTest, PortBoxShowsTheDeviceNameOfItsEntry) {
    HWND box = control(id::kPortNumber);
    // Whether `text` fits `width` pixels, by default the closed box's field.
    auto fits = [box](const std::string& text, int width = -1) {
        COMBOBOXINFO parts{};
        parts.cbSize = sizeof(parts);
        ::GetComboBoxInfo(box, &parts);
        if (width < 0) width = parts.rcItem.right - parts.rcItem.left;
        HDC dc = ::GetDC(box);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(box, WM_GETFONT, 0, 0)));
        const std::wstring wide = Widen(text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(box, dc);
        return size.cx <= width;
    };
    const int first = Selected(box);
    ASSERT_GE(first, 0);
    ASSERT_LT(first, static_cast<int>(Entries(box).size()));
    EXPECT_EQ(Text(box), PortBoxText(Entries(box)[static_cast<size_t>(first)]));
    EXPECT_TRUE(fits(Text(box))) << Text(box);

    // A port plugged in and pulled out while the silent chip's is chosen:
    // the sorted list moves the choice, which stays on its port; the open
    // list shows every entry whole.
    ASSERT_TRUE(Choose(*window_, id::kPortNumber, silentPort_ + " "));
    const int droppedWidth = static_cast<int>(::SendMessageW(box, CB_GETDROPPEDWIDTH, 0, 0));
    for (const char* event : {"arrival", "removal"}) {
        SCOPED_TRACE(event);
        const bool arrival = std::string(event) == "arrival";
        if (arrival) {
            RegisterPort("COM31");
        } else {
            UnregisterPort("COM31");
        }
        SendPortEvent(*window_, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, "COM31");
        ASSERT_TRUE(PumpUntil(*window_, [&] {
            const auto entries = Entries(box);
            const bool listed =
                std::any_of(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.rfind("COM31 ", 0) == 0; });
            return listed == arrival;
        }));
        const auto entries = Entries(box);
        ASSERT_GE(Selected(box), 0);
        EXPECT_THAT(entries[static_cast<size_t>(Selected(box))], StartsWith(silentPort_ + " "));
        EXPECT_EQ(Text(box), silentPort_);
        const int open = static_cast<int>(::SendMessageW(box, CB_GETDROPPEDWIDTH, 0, 0));
        for (const std::string& entry : entries) {
            EXPECT_TRUE(fits(entry, open - ::GetSystemMetrics(SM_CXVSCROLL))) << entry;
        }
        EXPECT_GE(open, droppedWidth);
    }

    // Opened with the silent chip, which no later test needs fresh: Open
    // takes the entry shown.
    ASSERT_TRUE(Choose(*window_, id::kMcuType, "KT470xP", true));
    ASSERT_TRUE(Choose(*window_, id::kBaudRate, "115200", true));
    Click(control(id::kOpen));
    const int chosen = Selected(box);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kClose)); }));
    EXPECT_EQ(Text(box), silentPort_);
    EXPECT_EQ(Selected(box), chosen);
    EXPECT_TRUE(fits(silentPort_));
    EXPECT_FALSE(fits(Entries(box)[static_cast<size_t>(chosen)]));
    EXPECT_TRUE(PumpUntil(*window_,
                          [&] { return Log().find(boot::msg::kConnecting) != std::string::npos; }));
    Click(control(id::kClose));
    EXPECT_TRUE(boxes_->boxes().empty());
}

std::wstring ClassName(HWND w) {
    wchar_t kind[32] = L"";
    ::GetClassNameW(w, kind, 32);
    return kind;
}

bool Shown(HWND w) { return (::GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; }

// Where a label draws its text, in its parent's coordinates: as wide as the
// text in the label's font, placed as the label aligns it.
RECT LabelTextRect(HWND label) {
    std::wstring text = Widen(Text(label));
    text.erase(text.find_last_not_of(L' ') + 1);
    HDC dc = ::GetDC(label);
    HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT r = ChildRect(label);
    const LONG align = ::GetWindowLongW(label, GWL_STYLE) & SS_TYPEMASK;
    const LONG spare = (r.right - r.left) - size.cx;
    if (align == SS_CENTER) r.left += spare / 2;
    if (align == SS_RIGHT) r.left += spare;
    r.right = r.left + size.cx;
    return r;
}

// Every label's text as the window's fonts draw it: within the label (a
// wider one wraps its last words out of sight) and under no other control.
TEST_F(WindowTest, EveryLabelShowsItsWholeText) {
    for (HWND parent : {window_->hwnd(), window_->page(dialog::kStatusPage),
                        window_->page(dialog::kConsolePage)}) {
        for (HWND label = ::GetWindow(parent, GW_CHILD); label;
             label = ::GetWindow(label, GW_HWNDNEXT)) {
            if (ClassName(label) != L"Static" || !Shown(label)) continue;
            std::string text = Text(label);
            if (text.find_first_not_of(' ') == std::string::npos) continue;
            SCOPED_TRACE(text);
            // As the label lays its text out: a wrapping one breaks lines
            // at blanks, a trailing one included.
            const LONG type = ::GetWindowLongW(label, GWL_STYLE) & SS_TYPEMASK;
            RECT client{};
            ::GetClientRect(label, &client);
            RECT laid{0, 0, client.right, 0};
            std::wstring wide = Widen(text);
            if (type == SS_LEFTNOWORDWRAP) wide.erase(wide.find_last_not_of(L' ') + 1);
            HDC dc = ::GetDC(label);
            HGDIOBJ old = ::SelectObject(
                dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
            ::DrawTextW(dc, wide.c_str(), -1, &laid,
                        DT_CALCRECT | DT_NOPREFIX |
                            (type == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK));
            ::SelectObject(dc, old);
            ::ReleaseDC(label, dc);
            EXPECT_LE(laid.right, client.right);
            EXPECT_LE(laid.bottom, client.bottom);
            const RECT drawn = LabelTextRect(label);
            for (HWND other = ::GetWindow(parent, GW_CHILD); other;
                 other = ::GetWindow(other, GW_HWNDNEXT)) {
                // A group box is a frame around the labels.
                const bool frame =
                    ClassName(other) == L"Button" &&
                    (::GetWindowLongW(other, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
                if (other == label || frame || !Shown(other)) continue;
                const RECT at = ChildRect(other);
                RECT both{};
                EXPECT_FALSE(::IntersectRect(&both, &drawn, &at))
                    << "under " << ::GetDlgCtrlID(other);
            }
        }
    }
}

TEST_F(WindowTest, ConnectsAndAutoDownloadsTheDemoImage) {
    ASSERT_NO_FATAL_FAILURE(Connect(chipPort_, "2000000"));
    for (int id : {id::kOpen, id::kPortNumber, id::kMcuType, id::kBaudRate}) {
        EXPECT_FALSE(Enabled(control(id))) << id;
    }
    for (int id : {id::kClose, id::kAutoDownload, id::kErase, id::kDownload, id::kVerify}) {
        EXPECT_TRUE(Enabled(control(id))) << id;
    }

    // Programmed once; then Auto Download refuses its file (none, or one
    // the reader refuses) before anything is erased, and the chip still
    // verifies.
    const std::string demo = WinePath(Env("VESK_DEMO_HEX"));
    SetText(control(id::kCodePath), demo);
    Click(control(id::kDownload));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Log().find("Code OK!") != std::string::npos; }));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path bad = std::filesystem::path(temp) / L"vesk-refused.hex";
    std::ofstream(bad) << ":10000000\n";
    for (const std::string& refused : {std::string(), Narrow(bad.wstring())}) {
        SCOPED_TRACE(refused);
        const size_t before = boxes_->boxes().size();
        // The download's worker lets the connection go after its last line.
        ASSERT_TRUE(PumpUntil(*window_, [&] { return !session_->connection.held(); }));
        SetText(control(id::kCodePath), refused);
        Click(control(id::kAutoDownload));
        ASSERT_TRUE(PumpUntil(*window_, [&] { return boxes_->boxes().size() > before; }));
        EXPECT_THAT(Log(), Not(HasSubstr(boot::msg::kErasing)));
    }
    EXPECT_EQ(boxes_->boxes()[0].text, boot::msg::kSelectCodeFile);
    std::filesystem::remove(bad);
    Click(control(id::kVerify));
    ASSERT_TRUE(PumpUntil(*window_, [&] {
        return Log().find(std::string(boot::msg::kVerifying) + "OK!") != std::string::npos;
    })) << Log();

    ASSERT_TRUE(PumpUntil(*window_, [&] { return !session_->connection.held(); }));
    SetText(control(id::kCodePath), demo);
    // The window serves the worker's calls while Auto Download waits.
    Click(control(id::kAutoDownload));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kOpen)); })) << Log();

    // window_test.sh checks afterwards that the chip's flash holds the image.
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr(std::string(boot::msg::kErasing) + "OK! "));
    EXPECT_THAT(log, HasSubstr(boot::msg::kVerifying));
    EXPECT_THAT(log, HasSubstr(boot::msg::kAppRunning));
    EXPECT_EQ(Text(control(id::kCodeCrc)), "97C6");
    EXPECT_FALSE(Enabled(control(id::kClose)));
    EXPECT_FALSE(Enabled(control(id::kAutoDownload)));
    const auto high = ::SendMessageW(control(id::kProgress), PBM_GETRANGE, FALSE, 0);
    EXPECT_GT(high, 0);
    EXPECT_EQ(::SendMessageW(control(id::kProgress), PBM_GETPOS, 0, 0), high);
    EXPECT_EQ(boxes_->boxes().size(), 2u);
}

// A whole cycle (Open, Auto Download, which ends with the port closed)
// prints nothing: the window shows what it has to say.
TEST_F(WindowTest, ANormalCyclePrintsNothing) {
    test_support::OutputCapture output("vesk-win32gui-quiet");
    ASSERT_TRUE(output.capturing());
    bool connected = false, downloaded = false;
    {
        Open(quietPort_, "2000000");
        connected = PumpUntil(*window_, [&] {
            return Log().find(boot::msg::kConnectOk) != std::string::npos &&
                   !session_->connection.held();
        });
        if (connected) {
            SetText(control(id::kCodePath), WinePath(Env("VESK_DEMO_HEX")));
            Click(control(id::kAutoDownload));
            downloaded = PumpUntil(*window_, [&] { return Enabled(control(id::kOpen)); });
        }
    }
    const std::string printed = output.Finish();
    EXPECT_TRUE(connected) << Log();
    EXPECT_TRUE(downloaded) << Log();
    EXPECT_THAT(Log(), HasSubstr(boot::msg::kAppRunning));
    EXPECT_TRUE(boxes_->boxes().empty());
    EXPECT_EQ(printed, "");
}

// A key as the keyboard gives it to the focused control, with Ctrl and
// Shift held as asked.
void PressTab(MainWindow& window, bool ctrl, bool shift) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_CONTROL] = ctrl ? 0x80 : 0;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    ::SetKeyboardState(keys);
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    PumpFor(window, 30);
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    ::SetKeyboardState(keys);
}

// The Alt+ letter of a control's text, upper case; 0 when it has none.
wchar_t AltLetter(HWND w) {
    const std::wstring text = Widen(Text(w));
    const size_t at = text.find(L'&');
    if (at == std::wstring::npos || at + 1 >= text.size()) return 0;
    return static_cast<wchar_t>(std::towupper(text[at + 1]));
}

// Alt+ and a letter as the keyboard gives it to the focused control.
void PressAlt(MainWindow& window, wchar_t letter) {
    // With the focus on no control (a button that went grey had it), the
    // window itself gets the key.
    HWND focus = ::GetFocus();
    ::PostMessageW(focus ? focus : window.hwnd(), WM_SYSCHAR, std::towlower(letter), 1 << 29);
    PumpFor(window, 30);
}

// Each main button has a letter of its own on the window (pages included);
// Alt+O opens the chosen port and Alt+C closes it again.
TEST_F(WindowTest, AltLettersPressTheMainButtons) {
    const struct {
        int id;
        wchar_t letter;
    } buttons[] = {
        {id::kOpen, L'O'},   {id::kClose, L'C'},    {id::kAutoDownload, L'A'},
        {id::kErase, L'E'},  {id::kDownload, L'D'}, {id::kVerify, L'V'},
        {id::kRunApp, L'R'}, {id::kCodeFile, L'F'}, {id::kDataFile, L'P'},
    };
    std::vector<wchar_t> letters;
    for (HWND parent : {window_->hwnd(), window_->page(dialog::kStatusPage),
                        window_->page(dialog::kConsolePage)}) {
        for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            if (const wchar_t letter = AltLetter(c)) letters.push_back(letter);
        }
    }
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        EXPECT_EQ(AltLetter(control(b.id)), b.letter);
        EXPECT_EQ(std::count(letters.begin(), letters.end(), b.letter), 1);
    }

    ASSERT_TRUE(Choose(*window_, id::kPortNumber, silentPort_ + " "));
    ASSERT_TRUE(Choose(*window_, id::kMcuType, "KT470xP", true));
    PressAlt(*window_, L'O');
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kClose)); }));
    EXPECT_THAT(Log(), HasSubstr(boot::msg::kConnecting));
    PressAlt(*window_, L'C');
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kOpen)); }));
    EXPECT_THAT(Log(), HasSubstr(boot::msg::kDisconnected));
    EXPECT_TRUE(boxes_->boxes().empty());
}

// What the About box's timer did with a key: given to the box, and whether
// the box was still open at the next tick.
struct AboutKey {
    WPARAM key = 0;
    bool given = false;
    bool stayed = false;
};
AboutKey gAboutKey;

void CALLBACK PressInAbout(HWND, UINT, UINT_PTR, DWORD) {
    HWND about = ::GetActiveWindow();
    if (Text(about) != "关于 VESK_BootTool") return;
    if (!gAboutKey.given) {
        gAboutKey.given = true;
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, gAboutKey.key, 0);
        return;
    }
    // Not gone by the key: the test must still end.
    gAboutKey.stayed = true;
    ::PostMessageW(about, WM_COMMAND, IDOK, 0);
}

// Enter takes the About box's default button and Escape cancels it; both
// close it.
TEST_F(WindowTest, EnterAndEscapeCloseTheAboutBox) {
    for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
        SCOPED_TRACE(key);
        gAboutKey = {key};
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 300, PressInAbout);
        window_->showAbout();
        ::KillTimer(nullptr, timer);
        EXPECT_TRUE(gAboutKey.given);
        EXPECT_FALSE(gAboutKey.stayed);
    }
}

// The control that has the focus: a combo box for its edit field.
HWND FocusedControl() {
    HWND focus = ::GetFocus();
    HWND parent = focus ? ::GetParent(focus) : nullptr;
    return parent && ClassName(parent) == L"ComboBox" ? parent : focus;
}

// Tab reaches the controls of each page and leaves the status log as it
// leaves any control, back round to where it began; Ctrl+Tab and
// Ctrl+Shift+Tab switch pages.
TEST_F(WindowTest, TabWalksEveryPageAndCtrlTabSwitchesThem) {
    const struct {
        int page;
        std::vector<int> reached;
    } pages[] = {
        {dialog::kStatusPage, {id::kPortNumber, id::kOpen, id::kStatusEdit, id::kCodePath}},
        {dialog::kConsolePage, {id::kPortNumber, id::kTxText, id::kSendCmd, id::kCodePath}},
    };
    for (size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(pages[i].page);
        ChooseTab(*window_, static_cast<int>(i));
        ::SendMessageW(window_->hwnd(), WM_NEXTDLGCTL,
                       reinterpret_cast<WPARAM>(control(id::kPortNumber)), TRUE);
        std::vector<int> walk;
        for (int presses = 0; presses < 60; ++presses) {
            PressTab(*window_, false, false);
            walk.push_back(::GetDlgCtrlID(FocusedControl()));
            if (FocusedControl() == control(id::kPortNumber)) break;
        }
        ASSERT_EQ(walk.back(), id::kPortNumber) << "Tab never came back round";
        for (int id : pages[i].reached) EXPECT_THAT(walk, Contains(id)) << id;
    }

    ChooseTab(*window_, 0);
    PressTab(*window_, true, false);
    EXPECT_TRUE(Visible(window_->page(dialog::kConsolePage)));
    PressTab(*window_, true, true);
    EXPECT_TRUE(Visible(window_->page(dialog::kStatusPage)));
    PressTab(*window_, true, true);  // round to the last page
    EXPECT_FALSE(Visible(window_->page(dialog::kStatusPage)));
    EXPECT_FALSE(Visible(window_->page(dialog::kConsolePage)));
    PressTab(*window_, true, false);
    EXPECT_TRUE(Visible(window_->page(dialog::kStatusPage)));
}

// The window opens centred on its screen's free area, or where the user
// left it while that place is still on a screen.
TEST_F(WindowTest, OpensCentredOrWhereTheUserLeftIt) {
    const auto where = [&] {
        RECT r{};
        ::GetWindowRect(window_->hwnd(), &r);
        return r;
    };
    const auto closeAt = [&](int x, int y) {
        ::SetWindowPos(window_->hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::SendMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
        ASSERT_FALSE(::IsWindow(window_->hwnd()));
        ASSERT_NO_FATAL_FAILURE(MakeWindow());
    };
    ASSERT_NO_FATAL_FAILURE(closeAt(40, 30));
    EXPECT_EQ(where().left, 40);
    EXPECT_EQ(where().top, 30);

    // A place no screen shows any more (a second monitor unplugged).
    ASSERT_NO_FATAL_FAILURE(closeAt(-20000, -20000));
    MONITORINFO screen{};
    screen.cbSize = sizeof(screen);
    ASSERT_TRUE(
        ::GetMonitorInfoW(::MonitorFromWindow(window_->hwnd(), MONITOR_DEFAULTTOPRIMARY), &screen));
    const RECT r = where();
    EXPECT_NEAR(r.left - screen.rcWork.left, screen.rcWork.right - r.right, 1);
    EXPECT_NEAR(r.top - screen.rcWork.top, screen.rcWork.bottom - r.bottom, 1);
}

// Escape never closes the window; the close box (the system menu's Close,
// as Alt+F4 sends it) asks while a download runs: No goes on writing, Yes
// stops at the next block with the port closed.
TEST_F(WindowTest, ClosingDuringADownloadAsksFirst) {
    // At 9600 baud the demo image takes seconds to write.
    ASSERT_NO_FATAL_FAILURE(Connect(closePort_, "9600"));
    SetText(control(id::kCodePath), WinePath(Env("VESK_DEMO_HEX")));
    Click(control(id::kDownload));
    const auto position = [&] { return ::SendMessageW(control(id::kProgress), PBM_GETPOS, 0, 0); };
    ASSERT_TRUE(PumpUntil(*window_, [&] { return position() > 0; }));

    // Escape as the keyboard gives it, through the dialog manager.
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    PumpFor(*window_, 100);
    EXPECT_TRUE(::IsWindow(window_->hwnd()));

    boxes_->answerWith(IDNO);
    ::PostMessageW(window_->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return boxes_->boxes().size() == 1; }));
    const auto reached = position();
    ASSERT_TRUE(PumpUntil(*window_, [&] { return position() > reached; }));
    EXPECT_TRUE(::IsWindow(window_->hwnd()));

    boxes_->answerWith(IDYES);
    ::PostMessageW(window_->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return !::IsWindow(window_->hwnd()); }));
    const auto boxes = boxes_->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const Box& box : boxes) {
        EXPECT_EQ(box.text, msg::kCloseStopsOperation);
        EXPECT_EQ(box.buttons, 2);
    }
    EXPECT_FALSE(session_->link.isOpen());
    EXPECT_FALSE(session_->connection.held());
    EXPECT_THAT(window_->model().statusLog().text(), Not(HasSubstr("Code OK!")));
}

TEST_F(WindowTest, DebugAreaSendsATypedFrame) {
    ASSERT_NO_FATAL_FAILURE(Connect(consolePort_));
    ChooseTab(*window_, 1);
    EXPECT_TRUE(Visible(window_->page(dialog::kConsolePage)));
    EXPECT_FALSE(Visible(window_->page(dialog::kStatusPage)));

    // The identity query, typed.
    Type(console(id::kTxText), "AA A1 00 55");
    EXPECT_EQ(Text(console(id::kTxLength)), "5");
    Click(console(id::kSendCmd));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Text(console(id::kRxLength)) != "0"; }));

    // One line of upper-case hex pairs, as many as the length label says,
    // holding the chip's identity.
    const std::string rx = Text(console(id::kRxText));
    ASSERT_GE(rx.size(), 4u);
    EXPECT_EQ(rx.substr(rx.size() - 2), "\r\n");
    std::string hex = rx.substr(0, rx.size() - 2);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << rx;
    EXPECT_EQ(std::to_string(hex.size() / 2), Text(console(id::kRxLength)));
    EXPECT_THAT(hex, StartsWith("AAA1"));
    EXPECT_THAT(hex, HasSubstr("4B543437307850"));  // "KT470xP"

    // The status page comes back with its log as it was.
    const std::string log = Log();
    ChooseTab(*window_, 0);
    EXPECT_TRUE(Visible(window_->page(dialog::kStatusPage)));
    EXPECT_EQ(Log(), log);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(WindowTest, RemovingTheConnectedPortEndsTheConnectionOnce) {
    ASSERT_NO_FATAL_FAILURE(Connect(removalPort_));
    UnregisterPort(removalPort_);
    // One adapter pulled out raises a burst of messages.
    for (int i = 0; i < 3; ++i) SendPortEvent(*window_, DBT_DEVICEREMOVECOMPLETE, removalPort_);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kOpen)); }));
    PumpFor(*window_, 400);

    const auto boxes = boxes_->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string(msg::kUartLost));
    EXPECT_EQ(boxes[0].buttons, 1);
    // The box shows the model's whole log, the removal's line last.
    EXPECT_THAT(Log(), HasSubstr(msg::kDisconnecting));
    EXPECT_EQ(Log(), window_->model().statusLog().text());
    EXPECT_FALSE(Enabled(control(id::kClose)));
    EXPECT_FALSE(Enabled(control(id::kAutoDownload)));
    EXPECT_EQ(Selected(control(id::kPortNumber)), -1);
    EXPECT_THAT(Entries(control(id::kPortNumber)), Not(Contains(StartsWith(removalPort_ + " "))));

    // Plugged in again while disconnected: listed, the first entry chosen.
    RegisterPort(removalPort_);
    SendPortEvent(*window_, DBT_DEVICEARRIVAL, removalPort_);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Selected(control(id::kPortNumber)) == 0; }));
    EXPECT_THAT(Entries(control(id::kPortNumber)), Contains(StartsWith(removalPort_ + " ")));
    EXPECT_EQ(boxes_->boxes().size(), 1u);
}

TEST_F(WindowTest, CloseEndsTheWaitForASilentChip) {
    Open(silentPort_);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kClose)); }));
    PumpFor(*window_, 300);
    ASSERT_THAT(Log(), HasSubstr(boot::msg::kConnecting));

    Click(control(id::kClose));
    PumpFor(*window_, 0);
    // Ended by the click itself, not by the connection's deadline later.
    EXPECT_TRUE(Enabled(control(id::kOpen)));
    EXPECT_FALSE(Enabled(control(id::kClose)));
    EXPECT_TRUE(window_->model().session().connection.closed());
    EXPECT_THAT(Log(), HasSubstr(boot::msg::kDisconnected));
    EXPECT_TRUE(boxes_->boxes().empty());
}

// The colour the tile area paints at `at`, through its own paint code.
Rgb PaintedAt(HWND area, POINT at) {
    int width = 0;
    const uint32_t pixel = PrintedPixels(area, width)[at.y * width + at.x];
    return {static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
            static_cast<uint8_t>(pixel)};
}

// A job for the line on `port`, the demo image beside it, in a new folder
// `name` of the temporary folder; its path.
std::filesystem::path WriteLineJob(const wchar_t* name, const std::string& port) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path dir = std::filesystem::path(temp) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Widen(WinePath(Env("VESK_DEMO_HEX"))), dir / L"fw.hex");
    std::ofstream(dir / L"line.toml") << "station = \"win-line\"\nchip = \"KT470xP\"\n"
                                         "baud = 115200\ncode = \"fw.hex\"\nports = [\""
                                      << port
                                      << "\"]\n[serial]\nat = 0x4000\nbytes = 4\n"
                                         "pool = \"win\"\nstart = 3000\n";
    return dir / L"line.toml";
}

// The text the locked operations' tip shows where the mouse rests on `w`'s
// middle; empty where it shows none.
std::string TipOver(HWND tip, HWND w) {
    const RECT r = ChildRect(w);
    TTHITTESTINFOW hit{};
    hit.hwnd = ::GetParent(w);
    hit.pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    hit.ti.cbSize = sizeof(hit.ti);
    if (!::SendMessageW(tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit))) return {};
    std::wstring text(1024, L'\0');
    hit.ti.lpszText = text.data();
    ::SendMessageW(tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&hit.ti));
    return Narrow(text.c_str());
}

// The Production Area over a job naming the line's port: Start programs the
// chip on it, whose tile turns green with the pool's first number.
TEST_F(WindowTest, ProductionLineTurnsItsTileGreenWithItsNumber) {
    const std::string linePort = Env("VESK_LINE_PORT");
    ASSERT_FALSE(linePort.empty()) << "run under window_test.sh";
    RegisterPort(linePort);
    const std::filesystem::path job = WriteLineJob(L"vesk-win32gui-line", linePort);

    RECT design{};
    ::GetWindowRect(window_->hwnd(), &design);
    ChooseTab(*window_, 2);
    // The page has the whole window, grown within the screen.
    RECT client{};
    ::GetClientRect(window_->hwnd(), &client);
    EXPECT_GE(ChildRect(control(id::kTab)).right, client.right - 12);
    EXPECT_GT(client.right, design.right - design.left);
    EXPECT_FALSE(Visible(control(id::kOpen)));
    ProductionPage& page = window_->productionPage();
    page.model().openJob(Narrow(job.wstring()));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return !page.model().loading(); }));
    EXPECT_EQ(Text(page.control(id::kJobError)), "");
    EXPECT_EQ(Text(page.control(id::kJobName)), "line   (station win-line)");
    EXPECT_EQ(Text(page.control(id::kJobSerial)), "pool win   4 bytes at 0x00004000   next 3000");
    ASSERT_TRUE(Enabled(page.control(id::kStartLine)));

    Click(page.control(id::kStartLine));
    EXPECT_TRUE(Enabled(page.control(id::kStopLine)));
    EXPECT_FALSE(Enabled(page.control(id::kOpenJob)));
    // The main page says why its operations are off while the line runs.
    EXPECT_TRUE(window_->model().situation().productionRunning);
    ChooseTab(*window_, 0);
    EXPECT_TRUE(Visible(control(id::kProductionNote)));
    EXPECT_EQ(Text(control(id::kProductionNote)), msg::kOperationsOffWhileLineRuns);
    EXPECT_FALSE(Visible(control(id::kBottomLabel)));
    // Each grey operation says why, also where the mouse rests on it.
    EXPECT_EQ(TipOver(window_->lockTip(), control(id::kErase)), msg::kOperationsOffWhileLineRuns);
    ChooseTab(*window_, 2);
    ASSERT_TRUE(PumpUntil(
        *window_,
        [&] {
            return !page.shownTiles().empty() && (page.shownTiles()[0].phase == TilePhase::Ok ||
                                                  page.shownTiles()[0].phase == TilePhase::Failed);
        },
        60000));
    const Tile tile = page.shownTiles()[0];
    EXPECT_EQ(tile.port, linePort);
    EXPECT_EQ(tile.phase, TilePhase::Ok) << ResultText(tile);
    EXPECT_EQ(SerialText(tile), "#3000");
    EXPECT_EQ(tile.percent, 100);
    // Painted green: a point inside the tile, left of its texts.
    const RECT r = page.tileRect(0);
    EXPECT_EQ(PaintedAt(page.tileArea(), {r.left + 4, (r.top + r.bottom) / 2}),
              LookOf(TileTone::Ok).background);
    ASSERT_TRUE(PumpUntil(*window_, [&] {
        return Text(page.control(id::kRunCounters)) == "ok 1   failed 0   yield 100.0 %";
    }));
    EXPECT_EQ(Text(page.control(id::kJobSerial)), "pool win   4 bytes at 0x00004000   next 3001");

    Click(page.control(id::kStopLine));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return !page.model().running(); }));
    EXPECT_TRUE(Enabled(page.control(id::kOpenJob)));
    EXPECT_EQ(Text(page.control(id::kLineHint)), msg::kHintLineStopped);
    UnregisterPort(linePort);

    // The other pages give the dialog its own size back.
    ChooseTab(*window_, 0);
    RECT back{};
    ::GetWindowRect(window_->hwnd(), &back);
    EXPECT_EQ(back.right - back.left, design.right - design.left);
    EXPECT_EQ(back.bottom - back.top, design.bottom - design.top);
    EXPECT_TRUE(Visible(control(id::kOpen)));
    EXPECT_FALSE(window_->model().situation().productionRunning);
    EXPECT_FALSE(Visible(control(id::kProductionNote)));
    EXPECT_TRUE(Visible(control(id::kBottomLabel)));
    EXPECT_EQ(TipOver(window_->lockTip(), control(id::kErase)), "");
}

// A control of another process's window by its id, among all its
// descendants (the tab pages are children of the tab control).
HWND FindControl(HWND top, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    ::EnumChildWindows(
        top,
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::GetDlgCtrlID(w) != s->id) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible top-level window of process `pid`, once it has one.
HWND WindowOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            if (owner != s->pid || !::IsWindowVisible(w) || ::GetWindow(w, GW_OWNER)) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What another process's control shows (WM_GETTEXT crosses processes).
std::string TextOf(HWND w) {
    std::wstring text(512, L'\0');
    const LRESULT n =
        ::SendMessageW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
    return Narrow(text);
}

bool WaitFor(const std::function<bool()>& done, int limitMs = 30000) {
    for (int waited = 0; !done(); waited += 50) {
        if (waited >= limitMs) return false;
        ::Sleep(50);
    }
    return true;
}

// The two file buttons offer ELF and S-record files as their dialog's second
// entry and load what is chosen there: the code image from an .elf file, the
// data image from an .s19 file.
TEST_F(WindowTest, FileDialogsChooseElfAndSrecFiles) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"vesk-win32gui-files";
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
    image::testing::ElfPlan plan;
    plan.entry = 0x8000;
    plan.segments = {{0x8000, code}, {0x20000000, {}, 0x100}};
    const std::filesystem::path elf = folder / L"fw.elf";
    std::ofstream(elf, std::ios::binary) << image::testing::BuildElf(plan);
    image::FirmwareImage data;
    data.startAddress = 0x8A00;
    data.size = 4;
    std::copy(code.begin(), code.begin() + 4, data.bytes.begin());
    const std::filesystem::path s19 = folder / L"data.s19";
    std::string refusal;
    std::ofstream(s19, std::ios::binary) << *image::ImageFileText(
        data, image::OutputFormatFor("data.s19"), false, "data.s19", refusal);

    const auto choose = [&](const std::filesystem::path& file, int button) {
        FileChooser chooser(::GetCurrentThreadId(), 1, file.wstring());
        Click(control(button));
        const std::vector<std::string> filters = chooser.filters();
        ASSERT_EQ(filters.size(), 3u);
        EXPECT_THAT(filters[1], StartsWith("ELF and S-record Files(*.elf,"));
    };
    choose(elf, id::kCodeFile);
    EXPECT_EQ(Text(control(id::kCodePath)), Narrow(elf.wstring()));
    EXPECT_EQ(Text(control(id::kCodeCrc)), image::CrcText(image::ImageCrc16(code)));

    ::SendMessageW(control(id::kDataCheck), BM_CLICK, 0, 0);
    choose(s19, id::kDataFile);
    EXPECT_EQ(Text(control(id::kDataPath)), Narrow(s19.wstring()));
    EXPECT_EQ(Text(control(id::kDataCrc)),
              image::CrcText(image::ImageCrc16(std::span(code).first(4))));
    EXPECT_TRUE(boxes_->boxes().empty()) << boxes_->boxes()[0].text;
    // The dialog made the folder the current one, so the folder itself stays.
    std::error_code ignored;
    std::filesystem::remove(elf, ignored);
    std::filesystem::remove(s19, ignored);
}

// A line PC's start-up: vesk-boottool.exe --job FILE shows the Production
// Area with the job read, from a folder named in another language, the
// path with blanks given as Windows writes it.
TEST(WindowProgram, JobOnItsCommandLineOpensTheProductionArea) {
    const std::filesystem::path job = WriteLineJob(L"vesk 产线 作业", "COM19");
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path program =
        std::filesystem::path(self).parent_path() / L"vesk-boottool.exe";
    std::wstring command = L"\"" + program.wstring() + L"\" --job \"" + job.wstring() + L"\"";
    ASSERT_NE(job.wstring().find(L'\\'), std::wstring::npos);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process))
        << ::GetLastError();
    HWND main = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (main = WindowOf(process.dwProcessId)) != nullptr; }));
    if (main) {
        HWND name = FindControl(main, id::kJobName);
        EXPECT_TRUE(WaitFor([&] { return TextOf(name) == "line   (station win-line)"; }))
            << TextOf(name) << " / " << TextOf(FindControl(main, id::kJobError));
        EXPECT_EQ(::SendMessageW(FindControl(main, id::kTab), TCM_GETCURSEL, 0, 0), 2);
        EXPECT_TRUE(Visible(::GetParent(name)));
        EXPECT_TRUE(Enabled(FindControl(main, id::kStartLine)));
        ::PostMessageW(main, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ADD_FAILURE() << "the window did not close";
    }
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// The command line's rules: the job by either spelling, anything else (or
// a job without its file) is a usage error.
TEST(WindowArguments, TakeAJobOrRefuseTheRest) {
    struct Case {
        const wchar_t* line;
        bool usable;
        const wchar_t* job;
    };
    for (const Case& c : {
             Case{L"vesk-boottool.exe", true, L""},
             Case{L"vesk-boottool.exe --job C:\\line\\a.toml", true, L"C:\\line\\a.toml"},
             Case{L"\"C:\\x y\\vesk-boottool.exe\" --job \"D:\\产线 1\\a.toml\"", true,
                  L"D:\\产线 1\\a.toml"},
             Case{L"vesk-boottool.exe \"--job=a b.toml\"", true, L"a b.toml"},
             Case{L"vesk-boottool.exe --job", false, L""},
             Case{L"vesk-boottool.exe --job=", false, L""},
             Case{L"vesk-boottool.exe a.toml", false, L""},
             Case{L"vesk-boottool.exe --job a.toml --verbose", false, L""},
         }) {
        const WindowArguments got = ParseWindowArguments(c.line);
        EXPECT_EQ(got.usable, c.usable) << Narrow(c.line);
        if (got.usable) {
            EXPECT_EQ(got.job, c.job) << Narrow(c.line);
        }
    }
}

}  // namespace
}  // namespace vesk::win32gui
