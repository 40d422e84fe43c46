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
#include <memory>
#include <string>
#include <vector>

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
        consolePort_ = Env("VESK_CONSOLE_PORT");
        removalPort_ = Env("VESK_REMOVAL_PORT");
        silentPort_ = Env("VESK_SILENT_PORT");
        for (const std::string* port : ports()) {
            ASSERT_FALSE(port->empty()) << "run under window_test.sh";
            RegisterPort(*port);
        }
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
        for (const std::string* port : ports()) UnregisterPort(*port);
    }

    std::vector<const std::string*> ports() const {
        return {&chipPort_, &consolePort_, &removalPort_, &silentPort_};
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
    // Open, then wait until the connection has ended its attempt: the
    // operations come on before the log's last line is written, so the
    // buttons alone do not say that it has.
    void Connect(const std::string& port, const char* baud = "115200") {
        Open(port, baud);
        ASSERT_TRUE(PumpUntil(*window_, [&] {
            return Log().find(boot::msg::kConnectOk) != std::string::npos ||
                   !boxes_->boxes().empty();
        }));
        ASSERT_TRUE(boxes_->boxes().empty()) << boxes_->boxes()[0].text;
        EXPECT_TRUE(Enabled(control(id::kAutoDownload)));
    }

    std::string chipPort_, consolePort_, removalPort_, silentPort_;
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

TEST_F(WindowTest, ConnectsAndAutoDownloadsTheDemoImage) {
    ASSERT_NO_FATAL_FAILURE(Connect(chipPort_, "2000000"));
    for (int id : {id::kOpen, id::kPortNumber, id::kMcuType, id::kBaudRate}) {
        EXPECT_FALSE(Enabled(control(id))) << id;
    }
    for (int id : {id::kClose, id::kAutoDownload, id::kErase, id::kDownload, id::kVerify}) {
        EXPECT_TRUE(Enabled(control(id))) << id;
    }

    SetText(control(id::kCodePath), WinePath(Env("VESK_DEMO_HEX")));
    // The window serves the worker's calls while Auto Download waits.
    Click(control(id::kAutoDownload));
    ASSERT_TRUE(PumpUntil(*window_, [&] { return Enabled(control(id::kOpen)); }));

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
    EXPECT_TRUE(boxes_->boxes().empty());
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

}  // namespace
}  // namespace vesk::win32gui
