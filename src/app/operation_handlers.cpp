// Erase, Verify, Run App and the DTR box of the main window. The three
// operations wait for the chip up to their read waits (5 s for Verify, 3 s
// more for what a started application prints), so they run on the operation
// worker: the window stays live and Close ends the wait.
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/connection.h"
#include "boot/messages.h"
#include "boot/operations.h"

namespace vesk::app {

boot::ImageKinds MainWindowModel::SelectedKinds() const { return KindsOf(values_); }

boot::ImageKinds MainWindowModel::KindsOf(const BoundValues& values) {
    return {values.code == 1, values.data == 1, values.eeprom == 1};
}

void MainWindowModel::RefuseBusy() { boot::ReportBusy(*this); }

MainWindowModel::Hold::Hold(MainWindowModel& model) : model_(&model), scope_(model.session_) {
    if (!scope_) return;
    std::lock_guard lock(model.lineMutex_);
    model.lineHeld_ = true;
}

void MainWindowModel::Hold::release() {
    if (!scope_) return;
    bool disconnected = false;
    {
        std::lock_guard lock(model_->lineMutex_);
        model_->lineHeld_ = false;
        disconnected = std::exchange(model_->disconnectedPending_, false);
    }
    // Written while the connection is still held, so no Open comes between.
    if (disconnected) {
        model_->appendLog(boot::msg::kDisconnected);
        model_->showLog();
    } else {
        model_->EndLostConnection();
    }
    scope_.release();
}

void MainWindowModel::AppendDisconnected() {
    {
        std::lock_guard lock(lineMutex_);
        if (lineHeld_) {
            disconnectedPending_ = true;
            return;
        }
    }
    appendLog(boot::msg::kDisconnected);
    showLog();
}

void MainWindowModel::EndLostConnection() {
    // The window going away closed the port itself: that ends nothing.
    if (windowEnding_ || session_.link.isOpen() || session_.connection.closed()) return;
    boot::Disconnect(session_);
    EnterWindowState(window_, WindowState::Disconnected);
    log_.AppendAtLineStart(boot::msg::kDisconnected);
    showLog();
}

void MainWindowModel::LaunchOperation(OperationBody body, Hold hold) {
    // A worker that let the connection go is at its last step.
    if (operationWorker_.joinable()) operationWorker_.join();
    operationDone_ = false;
    operationWorker_ = std::jthread([this, body = std::move(body), values = values_,
                                     hold = std::move(hold)](std::stop_token stop) mutable {
        WorkerReport report(*this, session_, stop);
        body(report, values);
        hold.release();
        operationDone_ = true;
        window_.wake();
    });
}

void MainWindowModel::StartOperation(OperationBody body) {
    Hold hold(*this);
    if (!hold) return RefuseBusy();
    ReadControls();
    LaunchOperation(std::move(body), std::move(hold));
}

void MainWindowModel::RunStep(OperationBody body) {
    ReadControls();
    LaunchOperation(std::move(body), Hold());
    window_.waitUntil([this] { return operationDone_.load(); });
    // A closing window ends the wait early and joins the worker itself.
    if (operationDone_ && operationWorker_.joinable()) operationWorker_.join();
}

void MainWindowModel::EnterFromWorker(const WorkerReport& report, WindowState state) {
    if (!report.ended()) EnterUnlessClosed(state);
}

void MainWindowModel::OnErase() {
    StartOperation(
        [this](WorkerReport& report, const BoundValues& values) { EraseStep(report, values); });
}

void MainWindowModel::EraseStep(WorkerReport& report, const BoundValues& values) {
    if (boot::Erase(session_, report, KindsOf(values)) != boot::EraseOutcome::Erased) {
        workflow_.autoDownloadActive = 0;
        return;
    }
    EnterFromWorker(report, WindowState::Erased);
}

void MainWindowModel::OnVerify() {
    StartOperation([this](WorkerReport& report, const BoundValues&) { VerifyStep(report); });
}

boot::VerifyOutcome MainWindowModel::VerifyStep(WorkerReport& report) {
    EnterFromWorker(report, WindowState::Verifying);
    const boot::VerifyOutcome outcome = boot::Verify(session_, report);
    if (outcome == boot::VerifyOutcome::LinkFailed) {
        EnterFromWorker(report, WindowState::VerifyLost);
        workflow_.autoDownloadActive = 0;
        return outcome;
    }
    EnterFromWorker(report, WindowState::Verified);
    return outcome;
}

void MainWindowModel::OnRunApp() {
    StartOperation([this](WorkerReport& report, const BoundValues&) { RunAppStep(report); });
}

void MainWindowModel::RunAppStep(WorkerReport& report) {
    const auto outcome = boot::RunApplication(
        session_, report, boot::AfterRun::KeepPortOpen,
        [this, &report] { EnterFromWorker(report, WindowState::ApplicationRunning); });
    if (outcome == boot::RunOutcome::LinkFailed) return;
    // Also after a run error: whatever the chip prints is worth seeing.
    boot::ReadApplicationOutput(session_, report);
    if (outcome == boot::RunOutcome::Started) UntickDtr();
}

void MainWindowModel::RunAfterAutoDownload(WorkerReport& report) {
    const auto outcome = boot::RunApplication(session_, report, boot::AfterRun::Disconnect, [this] {
        EnterWindowState(window_, WindowState::Disconnected);
    });
    if (outcome == boot::RunOutcome::Started) UntickDtr();
}

// Only the box changes, in one call: what the user set meanwhile stays.
void MainWindowModel::UntickDtr() { window_.setControlChecked(id::kDtr, false); }

void MainWindowModel::OnDtrClicked() {
    ReadControls();
    WriteControls();
}

}  // namespace vesk::app
