// Failures as a user meets them, against the real Win32 window: each row a
// simulated chip with one fault (window_test.sh maps each on a COM port of
// its own), a port whose open is refused, and a wrong MCU Type. Every row
// ends with its reason line in the window's status log, not only in a box,
// and with the controls of the state the connection is left in. The log is
// the model's, line for line: the Qt window shows the same one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// The controls' and device messages' headers need windows.h before them.
#include <commctrl.h>
#include <dbt.h>

#include <map>
#include <string>

#include "window_fixture.h"

namespace vesk::win32gui {
namespace {

using ::testing::HasSubstr;

// What the user does after choosing the row's port.
enum class Action {
    Open,          // Open alone
    AutoDownload,  // Open, then Auto Download of the demo image
    PullMidway,    // as AutoDownload; the adapter is pulled once the chip stops answering
    DebugSend,     // Open, then the erase command typed and sent on the Debug Area page
};
// The controls the row leaves on: closed (Open on, the rest off), connected
// with Auto Download off until the chip is connected again (a refused block,
// a chip of another type), or ready for the next operation.
enum class End { Closed, Reconnect, Ready };

struct FaultRow {
    const char* key;  // the row's chip in window_test.sh
    const char* baud;
    Action action;
    const char* reason;  // the line the status log must show
    End end;
};

// The rows' ports, "key=COMn;..." from window_test.sh.
std::map<std::string, std::string> FaultPorts() {
    std::map<std::string, std::string> ports;
    const std::string all = Env("VESK_FAULT_PORTS");
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find(';', at), all.size());
        const std::string row = all.substr(at, end - at);
        if (const size_t eq = row.find('='); eq != std::string::npos)
            ports[row.substr(0, eq)] = row.substr(eq + 1);
        at = end + 1;
    }
    return ports;
}

class FaultTableTest : public WindowTest {
protected:
    // Runs one row in a window of its own; false when it did not end.
    void Run(const FaultRow& row, const std::string& port) {
        RegisterPort(port);
        ASSERT_NO_FATAL_FAILURE(MakeWindow());
        Open(port, row.baud);
        if (row.action == Action::Open) return;
        ASSERT_TRUE(PumpUntil(*window_, [&] {
            return Log().find(boot::msg::kConnectOk) != std::string::npos ||
                   Enabled(control(id::kOpen));
        })) << Log();
        ASSERT_TRUE(PumpUntil(*window_, [&] { return !session_->connection.held(); }));
        if (row.action == Action::DebugSend) {
            ChooseTab(*window_, 1);
            Type(console(id::kTxText), "AA D3 00 55");
            Click(console(id::kSendCmd));
            return;
        }
        SetText(control(id::kCodePath), WinePath(Env("VESK_DEMO_HEX")));
        Click(control(id::kAutoDownload));
        if (row.action != Action::PullMidway) return;
        // The chip is gone once the download's exchange fails; Windows then
        // tells of the removed adapter.
        ASSERT_TRUE(PumpUntil(*window_, [&] {
            return Log().find(boot::msg::kCodeFail) != std::string::npos;
        })) << Log();
        UnregisterPort(port);
        SendPortEvent(*window_, DBT_DEVICEREMOVECOMPLETE, port);
    }

    bool Ended(End end) {
        if (session_->connection.held()) return false;
        const bool open = Enabled(control(id::kOpen)), close = Enabled(control(id::kClose)),
                   autoDownload = Enabled(control(id::kAutoDownload));
        switch (end) {
            case End::Closed:
                return open && !close && !autoDownload;
            case End::Reconnect:
                return !open && close && !autoDownload;
            case End::Ready:
                return !open && close && autoDownload;
        }
        return false;
    }
};

TEST_F(FaultTableTest, EveryFailureLeavesItsReasonInTheStatusLog) {
    const FaultRow rows[] = {
        {"drop:5", "115200", Action::AutoDownload,
         "No reply to command 0xD7 (block write) within 2000 ms.", End::Closed},
        {"corrupt:5", "115200", Action::AutoDownload,
         "The chip refused the block write at 0x000001E0: reply code 0x28, status 0x00.",
         End::Reconnect},
        {"short:5", "115200", Action::AutoDownload,
         "Reply to command 0xD7 (block write) cut short: 2 of 5 bytes.", End::Closed},
        {"delay:5:3000", "115200", Action::AutoDownload,
         "No reply to command 0xD7 (block write) within 2000 ms.", End::Closed},
        {"status:5:01", "115200", Action::AutoDownload,
         "The chip refused the block write at 0x000001E0: reply code 0xD7, status 0x01.",
         End::Reconnect},
        {"noise:7", "115200", Action::AutoDownload, "    App is running! ", End::Closed},
        {"deaf-after-switch", "2000000", Action::AutoDownload,
         "No reply to command 0xD3 (erase) within 2000 ms.", End::Closed},
        {"unplug:2000", "115200", Action::PullMidway, "Reply to command 0xD7 (block write) lost",
         End::Closed},
        {"drop:2", "115200", Action::DebugSend, "No reply to command 0xD3 (erase) within",
         End::Closed},
        {"held", "115200", Action::Open,
         "is in use by another program, or this user may not open it", End::Closed},
        {"wrong-mcu", "115200", Action::Open,
         "The chip answered as RV610W_Boot_V1.0, which MCU Type KT470xP does not accept.",
         End::Reconnect},
    };
    const std::map<std::string, std::string> ports = FaultPorts();
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.key);
        const auto port = ports.find(row.key);
        ASSERT_NE(port, ports.end()) << "window_test.sh has no chip for the row";
        ASSERT_NO_FATAL_FAILURE(Run(row, port->second));
        // The box shows the model's log a batch later: the row has ended
        // once the connection is let go and the box has caught up.
        const bool ended = PumpUntil(*window_, [&] {
            const std::string shown = Log();
            return shown.find(row.reason) != std::string::npos && Ended(row.end) &&
                   shown == window_->model().statusLog().text();
        });
        const std::string log = Log();
        EXPECT_TRUE(ended) << log;
        EXPECT_THAT(log, HasSubstr(row.reason));
        EXPECT_EQ(log, window_->model().statusLog().text());
        EXPECT_TRUE(Ended(row.end))
            << "Open " << Enabled(control(id::kOpen)) << ", Close " << Enabled(control(id::kClose))
            << ", Auto Download " << Enabled(control(id::kAutoDownload));
        // The next row's window opens a port of its own.
        if (Enabled(control(id::kClose))) Click(control(id::kClose));
        UnregisterPort(port->second);
    }
}

}  // namespace
}  // namespace vesk::win32gui
