// Erase, Verify, Run App and the DTR box of the main window. The three
// operations wait for the chip up to their read waits (5 s for Verify, 3 s
// more for what a started application prints), so they run on the operation
// worker: the window stays live and Close ends the wait.
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/connection.h"
#include "boot/operations.h"
#include "boot/programming_cycle.h"

namespace vesk::app {

boot::ImageKinds MainWindowModel::SelectedKinds() const { return KindsOf(values_); }

boot::ImageKinds MainWindowModel::KindsOf(const BoundValues& values) {
    return {values.code, values.data, values.eeprom};
}

void MainWindowModel::RefuseBusy() { boot::ReportBusy(*this); }

MainWindowModel::Hold::Hold(MainWindowModel& model) : model_(&model), scope_(model.session_) {}

void MainWindowModel::Hold::release() {
    if (!scope_) return;
    bool disconnected = false;
    {
        std::lock_guard lock(model_->situationMutex_);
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
        std::lock_guard lock(situationMutex_);
        // A step's worker, or Auto Download between two steps, may have a
        // line open.
        if (situation_.running != Running::Nothing || situation_.autoDownload) {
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
    Refresh();
    log_.AppendAtLineStart(boot::msg::kDisconnected);
    showLog();
}

void MainWindowModel::LaunchOperation(Running what, OperationBody body, Hold hold) {
    // A worker that let the connection go is at its last step.
    if (operationWorker_.joinable()) operationWorker_.join();
    Change([what](WindowSituation& s) { s.running = what; });
    operationEnded_ = false;
    operationWorker_ = std::jthread([this, body = std::move(body), values = values_,
                                     hold = std::move(hold)](std::stop_token stop) mutable {
        WorkerReport report(*this, session_, stop);
        body(report, values);
        Change([](WindowSituation& s) { s.running = Running::Nothing; });
        hold.release();
        operationEnded_ = true;
        window_.wake();
    });
}

void MainWindowModel::RunStep(Running what, OperationBody body) {
    ReadControls();
    LaunchOperation(what, std::move(body), Hold());
    // Not yet when the step's situation says it ended: the worker still
    // shows that on the window's controls, through the GUI thread.
    const auto done = [this] { return operationEnded_.load(); };
    window_.waitUntil(done);
    // A closing window ends the wait early and joins the worker itself.
    if (done() && operationWorker_.joinable()) operationWorker_.join();
}

WindowSituation MainWindowModel::situation() const {
    std::lock_guard lock(situationMutex_);
    return situation_;
}

void MainWindowModel::Change(const std::function<void(WindowSituation&)>& change) {
    uint64_t version = 0;
    {
        std::lock_guard lock(situationMutex_);
        change(situation_);
        version = ++situationVersion_;
    }
    while (!windowEnding_) {
        WindowSituation shown = situation();
        shown.connection = session_.connection.phase();
        for (int control : kStateControls) {
            window_.enableControl(control, ControlEnabled(shown, control));
        }
        std::lock_guard lock(situationMutex_);
        if (situationVersion_ == version && session_.connection.phase() == shown.connection) return;
        version = situationVersion_;
    }
}

MainPageLock MainWindowModel::setProductionRunning(bool running) {
    Change([running](WindowSituation& s) { s.productionRunning = running; });
    return MainPageLockFor(running);
}

boot::CyclePlan MainWindowModel::PlanOf(const BoundValues& values) const {
    boot::CyclePlan plan;
    {
        std::lock_guard lock(chipMutex_);
        plan.chip = connectedChip_;
    }
    plan.dtrReset = values.dtr;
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
        RunningOf(step),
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
            if (!done) return;
            Change([](WindowSituation& s) {
                s.marks.erased = s.marks.blank = s.marks.nothingToVerify = true;
            });
            return;
        case boot::CycleStep::Write:
            Change([done](WindowSituation& s) {
                s.readingImages = false;
                s.marks.erased = false;
                s.marks.downloadFailed = !done;
                if (done) s.marks.blank = s.marks.nothingToVerify = false;
            });
            return;
        case boot::CycleStep::Verify:
            Change([kind](WindowSituation& s) {
                s.marks.verifyLost = kind == boot::FailureKind::LinkLost;
                if (!s.marks.verifyLost) s.marks.nothingToVerify = false;
            });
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
