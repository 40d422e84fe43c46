// The window's geometry at the screen's DPI: dpi_test.sh runs these at 120,
// 144 and 192 dpi (the prefix's LogPixels), window_test.sh at 96. Nothing
// may lie outside its group box, its page or the window, and a button's or
// check box's text must fit it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// The controls' header needs windows.h before it.
#include <commctrl.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/control_ids.h"
#include "win32gui/dpi_scale.h"
#include "win32gui/wide_text.h"
#include "window_driver.h"
#include "window_fixture.h"

namespace vesk::win32gui {
namespace {

using namespace app;
using namespace drive;

RECT ChildRect(HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Where a control shows its content, in its parent's coordinates: an edit's
// text area (its frame may tuck under its page's edge, as the status box's
// does by design), any other control's whole rectangle.
RECT ContentRect(HWND c) {
    wchar_t kind[16] = L"";
    ::GetClassNameW(c, kind, 16);
    if (std::wstring(kind) != L"Edit") return ChildRect(c);
    RECT r{};
    ::SendMessageW(c, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    ::MapWindowPoints(c, ::GetParent(c), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string Show(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

int ExpectedDpi() {
    const std::string dpi = Env("VESK_EXPECT_DPI");
    return dpi.empty() ? kDesignDpi : std::stoi(dpi);
}

// The prefix's DPI reaches the window, which the manifest makes aware of
// each screen's own.
TEST_F(WindowTest, RunsPerMonitorAwareAtTheScreensDpi) {
    EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    EXPECT_EQ(DpiScaleOf(window_->hwnd()).dpi, ExpectedDpi());
}

int FontHeight(HWND w) {
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)), sizeof(font), &font);
    return font.lfHeight;
}

// Moved to a screen of twice the DPI, as the system tells it: the window
// takes the place the system suggests, its own fonts and the pages' offset
// below the tabs double with it.
TEST_F(WindowTest, FollowsTheDpiOfTheScreenItMovesTo) {
    const int dpi = 2 * DpiScaleOf(window_->hwnd()).dpi;
    const DpiScale twice{dpi};
    RECT suggested{};
    ::GetWindowRect(window_->hwnd(), &suggested);
    suggested.right += suggested.right - suggested.left;
    suggested.bottom += suggested.bottom - suggested.top;
    ::SendMessageW(window_->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    ::GetWindowRect(window_->hwnd(), &now);
    EXPECT_TRUE(::EqualRect(&now, &suggested)) << Show(now) << " not " << Show(suggested);
    EXPECT_EQ(FontHeight(control(id::kAutoDownload)), -::MulDiv(18, dpi, 72));
    EXPECT_EQ(FontHeight(window_->pageControl(dialog::kStatusPage, id::kStatusEdit)),
              -::MulDiv(10, dpi, 72));
    for (int page : {dialog::kStatusPage, dialog::kConsolePage})
        EXPECT_EQ(ChildRect(window_->page(page)).top, twice.px(25)) << page;
}

// The main window's group boxes and what each holds.
struct Group {
    int box;
    std::vector<int> members;
};
const Group kGroups[] = {
    {id::kPortSettingsGroup,
     {id::kPortNumberLabel, id::kPortNumber, id::kMcuTypeLabel, id::kMcuType, id::kBaudRateLabel,
      id::kBaudRate, id::kDtr, id::kIcon, id::kOpen, id::kClose}},
    {id::kFunctionGroup,
     {id::kAutoDownload, id::kErase, id::kDownload, id::kVerify, id::kRunApp, id::kCodeCheck,
      id::kDataCheck, id::kEepromCheck}},
    {id::kFileGroup,
     {id::kCodeFile, id::kCodeCrcLabel, id::kCodeCrc, id::kCodePath, id::kDataFile,
      id::kDataCrcLabel, id::kDataCrc, id::kDataPath}},
};

TEST_F(WindowTest, EveryControlLiesInsideItsGroupAndTheWindow) {
    HWND main = window_->hwnd();
    RECT client{};
    ::GetClientRect(main, &client);
    for (HWND c = ::GetWindow(main, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(c)) continue;
        EXPECT_TRUE(Inside(ChildRect(c), client))
            << ::GetDlgCtrlID(c) << " at " << Show(ChildRect(c)) << " in " << Show(client);
    }
    for (const Group& g : kGroups) {
        const RECT box = ChildRect(control(g.box));
        for (int member : g.members) {
            const RECT at = ChildRect(control(member));
            EXPECT_TRUE(Inside(at, box))
                << member << " at " << Show(at) << " outside group " << g.box << " " << Show(box);
        }
    }
    // Each page lies below the tabs and inside the tab control, each of its
    // controls inside the page.
    HWND tab = control(id::kTab);
    for (int index = 0; index < 3; ++index) {
        ChooseTab(*window_, index);
        RECT tabClient{};
        ::GetClientRect(tab, &tabClient);
        RECT item{};
        ::SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(&item));
        const int dialogs[] = {dialog::kStatusPage, dialog::kConsolePage, dialog::kProductionPage};
        HWND page = window_->page(dialogs[index]);
        const RECT at = ChildRect(page);
        SCOPED_TRACE("page " + std::to_string(index));
        EXPECT_GE(at.top, item.bottom) << "page " << Show(at) << " under tab " << Show(item);
        EXPECT_TRUE(Inside(at, tabClient)) << Show(at) << " in " << Show(tabClient);
        RECT pageClient{};
        ::GetClientRect(page, &pageClient);
        for (HWND c = ::GetWindow(page, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            if (!::IsWindowVisible(c)) continue;
            EXPECT_TRUE(Inside(ContentRect(c), pageClient))
                << ::GetDlgCtrlID(c) << " at " << Show(ContentRect(c)) << " in "
                << Show(pageClient);
        }
    }
    ChooseTab(*window_, 0);
}

// A button's text and a check box's text beside its box, in the control's
// own font, within the control.
TEST_F(WindowTest, EveryButtonShowsItsWholeText) {
    const int checkBox = ::GetSystemMetrics(SM_CXMENUCHECK) + ::GetSystemMetrics(SM_CXEDGE);
    for (HWND parent : {window_->hwnd(), window_->page(dialog::kConsolePage),
                        window_->page(dialog::kProductionPage)}) {
        for (HWND b = ::GetWindow(parent, GW_CHILD); b; b = ::GetWindow(b, GW_HWNDNEXT)) {
            wchar_t kind[16] = L"";
            ::GetClassNameW(b, kind, 16);
            const LONG type = ::GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK;
            if (std::wstring(kind) != L"Button" || type == BS_GROUPBOX) continue;
            std::wstring text = Widen(Text(b));
            if (text.empty()) continue;
            SCOPED_TRACE(Narrow(text));
            HDC dc = ::GetDC(b);
            HGDIOBJ old =
                ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(b, WM_GETFONT, 0, 0)));
            RECT laid{};
            ::DrawTextW(dc, text.c_str(), -1, &laid, DT_CALCRECT | DT_SINGLELINE);
            ::SelectObject(dc, old);
            ::ReleaseDC(b, dc);
            RECT client{};
            ::GetClientRect(b, &client);
            const bool check = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX;
            EXPECT_LE(laid.right + (check ? checkBox : 0), client.right);
            EXPECT_LE(laid.bottom, client.bottom);
        }
    }
}

// The lowest pixel row of `label` that its text inks, as the label paints
// itself; -1 when it inks none. The background is the colour most pixels have.
int LowestInkedRow(HWND label) {
    int width = 0;
    const std::vector<uint32_t> pixels = PrintedPixels(label, width);
    std::map<uint32_t, size_t> colours;
    for (uint32_t p : pixels) ++colours[p];
    uint32_t background = 0;
    size_t most = 0;
    for (const auto& [colour, n] : colours)
        if (n > most) std::tie(background, most) = std::tie(colour, n);
    int lowest = -1;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != background) lowest = static_cast<int>(i) / width;
    return lowest;
}

// A header value of one line that is too long for its row (a records file
// deep in its folders) stays on that line, shortened, instead of wrapping a
// second line that the row's edge cuts through.
TEST_F(WindowTest, ProductionHeaderValuesKeepToOneLine) {
    ChooseTab(*window_, 2);
    std::wstring longPath = L"C:\\Users\\line-operator";
    for (int i = 0; i < 12; ++i) longPath += L"\\line-3 of the east hall";
    longPath += L"\\vesk-production.db";
    for (int id : {id::kJobName, id::kJobChip, id::kJobSerial, id::kJobRecords, id::kJobPorts}) {
        SCOPED_TRACE(id);
        HWND value = window_->productionPage().control(id);
        ::SetWindowTextW(value, longPath.c_str());
        HDC dc = ::GetDC(value);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(value, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        ::SelectObject(dc, old);
        ::ReleaseDC(value, dc);
        const int lowest = LowestInkedRow(value);
        EXPECT_GE(lowest, 0);
        EXPECT_LT(lowest, metrics.tmHeight);
    }
    ChooseTab(*window_, 0);
}

}  // namespace
}  // namespace vesk::win32gui
