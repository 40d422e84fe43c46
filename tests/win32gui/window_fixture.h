#pragma once
// The window's test fixture: a MainWindow over the system's serial device,
// the COM ports of window_test.sh's simulated chips registered, and its
// message boxes answered. Open and Connect choose as a user does.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "boot/boot_messages.h"
#include "boot/session.h"
#include "link/system_ports.h"
#include "win32gui/main_window.h"
#include "window_driver.h"

namespace vesk::win32gui {

using namespace app;
using namespace drive;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        chipPort_ = Env("VESK_TEST_PORT");
        consolePort_ = Env("VESK_CONSOLE_PORT");
        removalPort_ = Env("VESK_REMOVAL_PORT");
        silentPort_ = Env("VESK_SILENT_PORT");
        closePort_ = Env("VESK_CLOSE_PORT");
        quietPort_ = Env("VESK_QUIET_PORT");
        for (const std::string* port : ports()) {
            ASSERT_FALSE(port->empty()) << "run under window_test.sh";
            RegisterPort(*port);
        }
        boxes_ = std::make_unique<BoxWatcher>(::GetCurrentThreadId());
        session_ = std::make_unique<boot::Session>(link::MakeSystemSerialDevice(),
                                                   link::DroppedDiagnostics());
        ASSERT_NO_FATAL_FAILURE(MakeWindow());
    }

    void MakeWindow() {
        window_.reset();
        window_ = std::make_unique<MainWindow>(
            ::GetModuleHandleW(nullptr), *session_, [] { return link::SystemPortEntries(); },
            /*quitOnDestroy=*/false);
        ::SetLastError(0);
        window_->create();
        ASSERT_NE(window_->hwnd(), nullptr) << "no window: error " << ::GetLastError();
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
        return {&chipPort_, &consolePort_, &removalPort_, &silentPort_, &closePort_, &quietPort_};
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

    std::string chipPort_, consolePort_, removalPort_, silentPort_, closePort_, quietPort_;
    std::unique_ptr<BoxWatcher> boxes_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace vesk::win32gui
