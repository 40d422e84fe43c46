// Open, the connect worker and Close of the main window.
#include <string>

#include "app/app_messages.h"
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/connection.h"
#include "boot/reasons.h"
#include "link/port_entry.h"

namespace vesk::app {
namespace {

// The entry text of a list's selection, or nothing when the user typed
// instead of picking.
const std::string* SelectedEntry(WindowPort& window, const std::vector<std::string>& entries,
                                 int listId) {
    const int index = window.selectedListIndex(listId);
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return &entries[static_cast<size_t>(index)];
}

}  // namespace

void MainWindowModel::OnOpen() {
    ReadControls();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
    if (session_.link.isOpen()) return;
    // A worker still finishing after Close owns the session until it ends;
    // one that has not yet taken it finds the port closed and ends silently,
    // so the join below never waits on a window call.
    if (!boot::CheckNotBusy(session_, *this)) return;
    if (connectWorker_.joinable()) connectWorker_.join();

    const std::string* port = SelectedEntry(window_, portEntries_, id::kPortNumber);
    if (!port) {
        messageBox(boot::msg::kSelectPortNumber);
        return;
    }
    const std::string* chip = SelectedEntry(window_, mcuEntries_, id::kMcuType);
    if (!chip || *chip == boot::kNoChipEntry) {
        messageBox(boot::msg::kSelectChipType);
        return;
    }
    const std::string* baud = SelectedEntry(window_, baudEntries_, id::kBaudRate);
    if (!baud) {
        messageBox(boot::msg::kSelectBaudRate);
        return;
    }
    if (!boot::ParseBaudText(*baud)) {
        messageBox(boot::msg::kBaudNotNumber);
        return;
    }

    // production page: a tile's worker has the port.
    if (portHeld_ && portHeld_(link::PortNameOf(*port))) {
        messageBox(msg::kPortHeldByProduction);
        return;
    }

    session_.selection = {*chip, link::PortNameOf(*port), *baud};
    boot::AppendConnectHeader(session_, *this);

    if (const int error = boot::OpenAtOpeningRate(session_); error != 0) {
        messageBox(boot::msg::kUartOpenFail);
        boot::ReportOpenFailureReasons(session_, *this, error);
        return;
    }
    session_.connection.markOpened();
    Refresh();
    if (session_.ctx.dtrReset == 0) {
        appendLog(boot::msg::kPowerOnOrReset);
        showLog();
    }
    connectWorker_ = std::jthread([this] { ConnectWorker(); });
}

void MainWindowModel::ConnectWorker() {
    // A new connection starts its cycle afresh; after Close the controls
    // stay as the closed connection has them.
    const boot::ConnectHooks hooks{[this] { Change([](WindowSituation& s) { s.marks = {}; }); }};
    boot::RunConnect(session_, *this, hooks);
}

void MainWindowModel::OnClose() {
    boot::Disconnect(session_);
    portListFilled_ = 0;
    Refresh();
    AppendDisconnected();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
}

}  // namespace vesk::app
