// The real Win32 window under Wine and Xvfb, driven by messages. Its ports
// are simulated chips on ptys mapped as COM ports of the prefix
// (window_test.sh): VESK_TEST_PORT answers, VESK_SILENT_PORT never does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// The controls' and device messages' headers need windows.h before them.
#include <commctrl.h>
#include <dbt.h>

#include <memory>
#include <string>

#include "app/control_ids.h"
#include "app/messages.h"
#include "boot/messages.h"
#include "boot/session.h"
#include "link/system_ports.h"
#include "win32gui/wide_text.h"
#include "window_driver.h"

namespace vesk::win32gui {
namespace {

using namespace app;
using namespace drive;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        chipPort_ = Env("VESK_TEST_PORT");
        silentPort_ = Env("VESK_SILENT_PORT");
        ASSERT_FALSE(chipPort_.empty() || silentPort_.empty()) << "run under window_test.sh";
        RegisterPort(chipPort_);
        RegisterPort(silentPort_);
        boxes_ = std::make_unique<BoxWatcher>(::GetCurrentThreadId());
        session_ = std::make_unique<boot::Session>(link::MakeSystemSerialDevice());
        window_ = std::make_unique<MainWindow>(
            ::GetModuleHandleW(nullptr), *session_, [] { return link::SystemPortEntries(); },
            /*quitOnDestroy=*/false);
        window_->create();
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        window_->model().setImageLogFolder(std::filesystem::path(temp) / L"vesk-win32gui-logs");
        PumpFor(*window_, 50);
    }

    void TearDown() override {
        window_.reset();
        session_.reset();
        boxes_.reset();
        UnregisterPort(chipPort_);
        UnregisterPort(silentPort_);
    }

    HWND control(int id) { return window_->control(id); }
    HWND console(int id) { return window_->pageControl(dialog::kConsolePage, id); }
    std::string Log() { return Text(window_->pageControl(dialog::kStatusPage, id::kStatusEdit)); }

    // Port, chip and baud chosen as a user does, then Open.
    void Open(const std::string& port, const char* baud = "115200") {
        ASSERT_TRUE(Choose(*window_, id::kPortNumber, port + " "));
        ASSERT_TRUE(Choose(*window_, id::kMcuType, "KT470xP", true));
        ASSERT_TRUE(Choose(*window_, id::kBaudRate, baud, true));
        Click(control(id::kOpen));
    }
    std::string chipPort_, silentPort_;
    std::unique_ptr<BoxWatcher> boxes_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainWindow> window_;
};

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
        {id::kOpen, "Open", true, {15, 68, 56, 21}},
        {id::kClose, "Close", false, {78, 68, 56, 21}},
        {id::kAutoDownload, "Auto Download", false, {15, 110, 121, 21}},
        {id::kErase, "Erase", false, {15, 136, 56, 21}},
        {id::kDownload, "Download ", false, {78, 136, 56, 21}},
        {id::kVerify, "Verify", false, {15, 162, 56, 21}},
        {id::kRunApp, "Run App", false, {78, 162, 56, 21}},
        {id::kDtr, "DTR", true, {113, 52, 27, 12}},
        {id::kCodeFile, "Code File", true, {15, 216, 56, 21}},
        {id::kDataFile, "Data/EEP File", false, {15, 240, 56, 21}},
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
    ASSERT_EQ(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_TRUE(Visible(window_->page(dialog::kStatusPage)));
    EXPECT_FALSE(Visible(window_->page(dialog::kConsolePage)));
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

// The port of the open connection goes while the window waits for its chip.
TEST_F(WindowTest, RemovingThePortOfTheOpenConnectionEndsItOnce) {
    Open(silentPort_);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kClose)); }));
    UnregisterPort(silentPort_);
    // One adapter pulled out raises a burst of messages.
    for (int i = 0; i < 3; ++i) SendPortEvent(*window_, DBT_DEVICEREMOVECOMPLETE, silentPort_);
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
    EXPECT_THAT(Entries(control(id::kPortNumber)), Not(Contains(StartsWith(silentPort_ + " "))));

    // Plugged in again while disconnected: listed, the first entry chosen.
    RegisterPort(silentPort_);
    SendPortEvent(*window_, DBT_DEVICEARRIVAL, silentPort_);
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Selected(control(id::kPortNumber)) == 0; }));
    EXPECT_THAT(Entries(control(id::kPortNumber)), Contains(StartsWith(silentPort_ + " ")));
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

}  // namespace
}  // namespace vesk::win32gui
