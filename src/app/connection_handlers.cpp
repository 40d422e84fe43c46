// Open, the connect worker and Close of the main window.
#include <string>

#include "app/app_messages.h"
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/connection.h"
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

    chipType_ = *chip;
    boot::CyclePlan plan = PlanOf(values_);
    plan.selection = {*chip, link::PortNameOf(*port), *baud};
    plan.connect = true;
    plan.connectSeconds.reset();  // the boot loader is awaited until Close
    if (!boot::RunCycleStep(session_, *this, boot::CycleStep::Open, plan).ok()) return;
    Refresh();
    connectWorker_ = std::jthread([this, plan] { ConnectWorker(plan); });
}

void MainWindowModel::ConnectWorker(const boot::CyclePlan& plan) {
    boot::CycleHooks hooks;
    hooks.connected = [this](const boot::ConnectedChip& chip) {
        {
            std::lock_guard lock(chipMutex_);
            connectedChip_ = chip;
        }
        // A new connection starts its cycle afresh; after Close the controls
        // stay as the closed connection has them.
        Change([](WindowSituation& s) { s.marks = {}; });
    };
    boot::RunCycleStep(session_, *this, boot::CycleStep::Connect, plan, hooks);
}

void MainWindowModel::OnClose() {
    boot::Disconnect(session_);
    portListFilled_ = false;
    Refresh();
    AppendDisconnected();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
}

}  // namespace vesk::app
