// Open, the connect worker and Close of the main window.
#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>

#include "app/main_window_model.h"
#include "app/messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/connection.h"
#include "boot/messages.h"

namespace vesk::app {
namespace {

constexpr int kLockedWhileConnected[] = {id::kMcuType, id::kOpen, id::kPortNumber, id::kBaudRate,
                                         id::kAutoDownload};
constexpr int kOperations[] = {id::kErase, id::kDownload, id::kVerify, id::kRunApp,
                               id::kAutoDownload};
constexpr int kEnabledWhenIdle[] = {id::kMcuType, id::kOpen, id::kPortNumber, id::kBaudRate,
                                    id::kDtr};
constexpr int kDisabledWhenIdle[] = {id::kClose,  id::kErase,  id::kDownload,
                                     id::kRunApp, id::kVerify, id::kAutoDownload};

// The entry text of a list's selection, or nothing when the user typed
// instead of picking.
const std::string* SelectedEntry(WindowPort& window, const std::vector<std::string>& entries,
                                 int listId) {
    const int index = window.selectedListIndex(listId);
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return &entries[static_cast<size_t>(index)];
}

std::string PortNameOf(const std::string& entry) {
    const auto blank = entry.find(' ');
    return blank == std::string::npos ? std::string() : entry.substr(0, blank);
}

void ClearReplyHead(boot::Session& session) {
    std::lock_guard lock(session.exchangeMutex);
    std::fill_n(session.ctx.rxBuffer.begin(), 512, uint8_t{0});
}

}  // namespace

void MainWindowModel::OnOpen() {
    auto& ctx = session_.ctx;
    ReadControls();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
    ClearReplyHead(session_);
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
    if (portHeld_ && portHeld_(PortNameOf(*port))) {
        messageBox(msg::kPortHeldByProduction);
        return;
    }

    session_.selection = {*chip, PortNameOf(*port), *baud};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    boot::AppendConnectHeader(session_, *this, local);

    if (!boot::OpenAtOpeningRate(session_)) {
        messageBox(boot::msg::kUartOpenFail);
        return;
    }
    for (int control : kLockedWhileConnected) EnableControl(control, false);
    EnableControl(id::kClose, true);

    ctx.connectionClosed = 0;
    ClearReplyHead(session_);
    if (ctx.dtrReset == 0) {
        appendLog(boot::msg::kPowerOnOrReset);
        showLog();
    }
    connectWorker_ = std::jthread([this] { ConnectWorker(); });
}

void MainWindowModel::ConnectWorker() {
    const boot::ConnectHooks hooks{[this] {
        // Close may land while the buttons come on; OnClose marks the
        // connection closed before it disables them, so checking again
        // afterwards leaves a closed connection with its buttons off.
        const auto closed = [this] { return session_.ctx.connectionClosed.load() != 0; };
        for (int control : kOperations) EnableControl(control, !closed());
        if (closed())
            for (int control : kOperations) EnableControl(control, false);
    }};
    boot::RunConnect(session_, *this, hooks);
}

void MainWindowModel::OnClose() {
    auto& ctx = session_.ctx;
    ctx.connectionClosed = 1;
    portListFilled_ = 0;
    session_.link.ClosePort();
    for (int control : kEnabledWhenIdle) EnableControl(control, true);
    for (int control : kDisabledWhenIdle) EnableControl(control, false);
    session_.dtrPulseDone = 0;
    ctx.dtrReset = 0;
    appendLog(boot::msg::kDisconnected);
    showLog();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
}

}  // namespace vesk::app
