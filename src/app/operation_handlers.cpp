// Erase, Verify, Run App and the DTR box of the main window.
#include <mutex>

#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/messages.h"
#include "boot/operations.h"

namespace vesk::app {
namespace {

struct ControlState {
    int id;
    bool enabled;
};

// After a run the chip has left its boot loader: OnRunApp keeps the port
// open for the application (only Close stays), Auto Download disconnects.
constexpr ControlState kApplicationRunning[] = {
    {id::kMcuType, true}, {id::kOpen, false},         {id::kClose, true},
    {id::kErase, false},  {id::kPortNumber, true},    {id::kBaudRate, true},
    {id::kDtr, true},     {id::kDownload, false},     {id::kRunApp, false},
    {id::kVerify, false}, {id::kAutoDownload, false},
};
constexpr ControlState kDisconnected[] = {
    {id::kMcuType, true}, {id::kOpen, true},          {id::kClose, false},
    {id::kErase, false},  {id::kPortNumber, true},    {id::kBaudRate, true},
    {id::kDtr, true},     {id::kDownload, false},     {id::kRunApp, false},
    {id::kVerify, false}, {id::kAutoDownload, false},
};

}  // namespace

boot::ImageKinds MainWindowModel::SelectedKinds() const {
    return {values_.code == 1, values_.data == 1, values_.eeprom == 1};
}

void MainWindowModel::RefuseBusy() {
    appendLog(boot::msg::kBusyRefused);
    showLog();
}

void MainWindowModel::OnErase() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    EraseStep();
}

void MainWindowModel::EraseStep() {
    ReadControls();
    if (boot::Erase(session_, *this, SelectedKinds()) != boot::EraseOutcome::Erased) {
        session_.ctx.autoDownloadActive = 0;
        return;
    }
    for (int control : {id::kErase, id::kRunApp, id::kVerify}) EnableControl(control, false);
    WriteControls();
}

void MainWindowModel::OnVerify() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    VerifyStep();
}

void MainWindowModel::VerifyStep() {
    ReadControls();
    EnableControl(id::kVerify, false);
    if (boot::Verify(session_, *this) != boot::VerifyOutcome::Answered) {
        EnableControl(id::kRunApp, false);
        session_.ctx.autoDownloadActive = 0;
        return;
    }
    EnableControl(id::kVerify, true);
    WriteControls();
}

void MainWindowModel::OnRunApp() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    ReadControls();
    const auto outcome = boot::RunApplication(session_, *this, [this] {
        for (const auto& [control, enabled] : kApplicationRunning) EnableControl(control, enabled);
        session_.dtrPulseDone = 0;
        session_.ctx.dtrReset = 0;
        values_.dtr = 0;
    });
    if (outcome == boot::RunOutcome::LinkFailed) return;
    // Also after a run error: whatever the chip prints is worth seeing.
    boot::ReadApplicationOutput(session_, *this);
    WriteControls();
}

void MainWindowModel::RunAfterAutoDownload() {
    ReadControls();
    const auto outcome = boot::RunApplication(session_, *this, [this] {
        session_.link.ClosePort();
        session_.ctx.connectionClosed = 1;
        for (const auto& [control, enabled] : kDisconnected) EnableControl(control, enabled);
        session_.dtrPulseDone = 0;
        session_.ctx.dtrReset = 0;
        values_.dtr = 0;
    });
    if (outcome == boot::RunOutcome::LinkFailed) return;
    WriteControls();
}

void MainWindowModel::OnDtrClicked() {
    ReadControls();
    WriteControls();
}

}  // namespace vesk::app
