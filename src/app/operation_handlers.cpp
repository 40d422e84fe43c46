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
#include "boot/programming_cycle.h"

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

void MainWindowModel::RunStep(OperationBody body) {
    ReadControls();
    LaunchOperation(std::move(body), Hold());
    window_.waitUntil([this] { return operationDone_.load(); });
    // A closing window ends the wait early and joins the worker itself.
    if (operationDone_ && operationWorker_.joinable()) operationWorker_.join();
}

void MainWindowModel::EnterFromWorker(WindowState state) {
    if (!windowEnding_) EnterUnlessClosed(state);
}

boot::CyclePlan MainWindowModel::PlanOf(const BoundValues& values) const {
    boot::CyclePlan plan;
    plan.selection = session_.selection;
    plan.dtrReset = values.dtr == 1;
    plan.connect = false;  // the window connects with Open
    plan.kinds = KindsOf(values);
    return plan;
}

void MainWindowModel::StartStep(boot::CycleStep step, boot::RunMode run) {
    Hold hold(*this);
    if (!hold) return RefuseBusy();
    ReadControls();
    boot::CyclePlan plan = PlanOf(values_);
    plan.run = run;
    LaunchOperation(
        [this, step, plan](WorkerReport& report, const BoundValues&) {
            boot::RunCycleStep(session_, report, step, plan, StepHooks());
        },
        std::move(hold));
}

// What the end of each step does to the window, whichever handler ran it.
void MainWindowModel::StepEnded(boot::CycleStep step, boot::FailureKind kind) {
    const bool done = kind == boot::FailureKind::None;
    switch (step) {
        case boot::CycleStep::Erase:
            if (done) return EnterFromWorker(WindowState::Erased);
            workflow_.autoDownloadActive = 0;
            return;
        case boot::CycleStep::Write:
            workflow_.readingImages = false;
            EnableFileButtons();
            if (!done) workflow_.autoDownloadActive = 0;
            // After Close (or with the window going) the controls are in the
            // disconnected state already; nothing may come back on.
            return EnterFromWorker(done ? WindowState::Downloaded : WindowState::DownloadFailed);
        case boot::CycleStep::Verify:
            if (kind != boot::FailureKind::LinkLost) return EnterFromWorker(WindowState::Verified);
            EnterFromWorker(WindowState::VerifyLost);
            workflow_.autoDownloadActive = 0;
            return;
        case boot::CycleStep::Run:
            // The run took the reset flag back.
            if (done) UntickDtr();
            return;
        default:
            return;
    }
}

void MainWindowModel::OnErase() { StartStep(boot::CycleStep::Erase); }

void MainWindowModel::OnVerify() { StartStep(boot::CycleStep::Verify); }

void MainWindowModel::OnRunApp() { StartStep(boot::CycleStep::Run, boot::RunMode::KeepPortOpen); }

// Only the box changes, in one call: what the user set meanwhile stays.
void MainWindowModel::UntickDtr() { window_.setControlChecked(id::kDtr, false); }

void MainWindowModel::OnDtrClicked() {
    ReadControls();
    WriteControls();
}

}  // namespace vesk::app
