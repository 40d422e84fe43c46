// Erase, Verify, Run App and the DTR box of the main window.
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/messages.h"
#include "boot/operations.h"

namespace vesk::app {

boot::ImageKinds MainWindowModel::SelectedKinds() const {
    return {values_.code == 1, values_.data == 1, values_.eeprom == 1};
}

void MainWindowModel::RefuseBusy() { boot::ReportBusy(*this); }

void MainWindowModel::OnErase() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    EraseStep();
}

void MainWindowModel::EraseStep() {
    ReadControls();
    if (boot::Erase(session_, *this, SelectedKinds()) != boot::EraseOutcome::Erased) {
        workflow_.autoDownloadActive = 0;
        return;
    }
    EnterWindowState(window_, WindowState::Erased);
    WriteControls();
}

void MainWindowModel::OnVerify() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    VerifyStep();
}

void MainWindowModel::VerifyStep() {
    ReadControls();
    EnterWindowState(window_, WindowState::Verifying);
    if (boot::Verify(session_, *this) != boot::VerifyOutcome::Answered) {
        EnterWindowState(window_, WindowState::VerifyLost);
        workflow_.autoDownloadActive = 0;
        return;
    }
    EnterWindowState(window_, WindowState::Verified);
    WriteControls();
}

void MainWindowModel::OnRunApp() {
    boot::BusyScope hold(session_);
    if (!hold) return RefuseBusy();
    ReadControls();
    const auto outcome =
        boot::RunApplication(session_, *this, boot::AfterRun::KeepPortOpen, [this] {
            EnterWindowState(window_, WindowState::ApplicationRunning);
            values_.dtr = 0;
        });
    if (outcome == boot::RunOutcome::LinkFailed) return;
    // Also after a run error: whatever the chip prints is worth seeing.
    boot::ReadApplicationOutput(session_, *this);
    WriteControls();
}

void MainWindowModel::RunAfterAutoDownload() {
    ReadControls();
    const auto outcome = boot::RunApplication(session_, *this, boot::AfterRun::Disconnect, [this] {
        EnterWindowState(window_, WindowState::Disconnected);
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
