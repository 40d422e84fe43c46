#include "boot/programming_cycle.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "boot/connection.h"
#include "boot/image_fit.h"
#include "boot/messages.h"
#include "boot/reasons.h"

namespace vesk::boot {
namespace {

// Passes everything on and keeps what the current step said that explains a
// failure: its last reason line and its last message box.
class StepWords : public BootReport {
public:
    explicit StepWords(BootReport& inner) : inner_(inner) {}
    void say(ReportLevel level, std::string_view text) override {
        {
            std::lock_guard lock(mutex_);
            if (level == ReportLevel::Reason) lastReason_ = text;
            if (level == ReportLevel::Box) lastBox_ = text;
        }
        inner_.say(level, text);
    }
    void refusedAt(std::string_view name, unsigned line) override { inner_.refusedAt(name, line); }

    void startStep() {
        std::lock_guard lock(mutex_);
        lastReason_.clear();
        lastBox_.clear();
    }
    std::string explanation() const {
        std::lock_guard lock(mutex_);
        return lastReason_.empty() ? lastBox_ : lastReason_;
    }

private:
    BootReport& inner_;
    // The connection's watchdog may end a wait from its own thread.
    mutable std::mutex mutex_;
    std::string lastReason_;
    std::string lastBox_;
};

// How a step ended: its failure kind (None: done) and, for a refusal the
// step words itself, the reason.
struct StepEnd {
    FailureKind kind = FailureKind::None;
    std::string reason;
};

struct Cycle {
    Session& session;
    StepWords& report;
    const CyclePlan& plan;
    const CycleHooks& hooks;
    CycleOutcome& outcome;

    bool stopRequested() const { return hooks.stopRequested && hooks.stopRequested(); }
};

StepEnd OpenStep(Cycle& c) {
    Session& s = c.session;
    s.selection = c.plan.selection;
    s.ctx.dtrReset = c.plan.dtrReset ? 1 : 0;
    AppendConnectHeader(s, c.report);
    if (const int error = OpenAtOpeningRate(s); error != 0) {
        c.report.messageBox(msg::kUartOpenFail);
        ReportOpenFailureReasons(s, c.report, error);
        return {FailureKind::LinkLost, {}};
    }
    s.connection.markOpened();
    if (!c.plan.dtrReset) {
        c.report.appendLog(msg::kPowerOnOrReset);
        c.report.showLog();
    }
    return {};
}

StepEnd ConnectStep(Cycle& c) {
    Session& s = c.session;
    // Ended after the deadline or on a stop, the way Close ends it in the window.
    const LimitedConnect connected =
        RunConnectWithin(s, c.report, c.plan.connectSeconds, [&c] { return c.stopRequested(); });
    c.outcome.identity = s.ctx.bootIdentity;
    c.outcome.familyWord = s.ctx.familyWord;
    if (!s.ctx.bootIdentity.empty()) c.outcome.flashSizeCode = s.ctx.flashSizeCode;
    if (connected.cutOff == ConnectCutOff::Stopped) return {FailureKind::Stopped, {}};
    if (connected.cutOff == ConnectCutOff::TimedOut) return {FailureKind::TimedOut, {}};
    switch (connected.outcome) {
        case ConnectOutcome::Connected:
            return {};
        case ConnectOutcome::ChipRejected:
            return {FailureKind::Refused, {}};
        default:
            return {FailureKind::LinkLost, {}};
    }
}

// Before anything is erased: an image that cannot fit would leave the chip
// blank.
StepEnd FitStep(Cycle& c) {
    const auto misfit = CodeImageMisfit(c.session);
    if (!misfit) return {};
    c.report.messageBox(*misfit);
    return {FailureKind::Refused, {}};
}

StepEnd PrepareStep(Cycle& c) {
    if (auto refusal = c.hooks.prepare(c.session)) return {FailureKind::Refused, *refusal};
    return {};
}

StepEnd EraseStep(Cycle& c) {
    switch (Erase(c.session, c.report, c.plan.kinds)) {
        case EraseOutcome::Erased:
            return {};
        case EraseOutcome::LinkFailed:
            return {FailureKind::LinkLost, {}};
        default:
            return {FailureKind::Refused, {}};
    }
}

StepEnd WriteStep(Cycle& c) {
    DownloadHooks hooks;
    hooks.progressRange = c.hooks.progressRange;
    hooks.progressPosition = c.hooks.progressPosition;
    hooks.stopRequested = [&c] { return c.stopRequested(); };
    c.report.appendLog(msg::kDownloading);
    c.report.showLog();
    const DownloadResult r =
        DownloadImages(c.session, c.report, c.plan.kinds, c.plan.unusable, hooks);
    if (r.written) return {};
    switch (r.failure) {
        case WriteOutcome::Cancelled:
            return {FailureKind::Stopped, {}};
        case WriteOutcome::LinkFailed:
            return {FailureKind::LinkLost, {}};
        default:
            return {FailureKind::Refused, {}};
    }
}

StepEnd VerifyStep(Cycle& c) {
    const VerifyOutcome verified = Verify(c.session, c.report);
    if (verified == VerifyOutcome::LinkFailed) return {FailureKind::LinkLost, {}};
    c.outcome.verifyPassed = verified == VerifyOutcome::Passed;
    return verified == VerifyOutcome::Passed ? StepEnd{} : StepEnd{FailureKind::Refused, {}};
}

StepEnd RunStep(Cycle& c) {
    const bool keepOpen = c.plan.run == RunMode::KeepPortOpen;
    const RunOutcome ran = RunApplication(c.session, c.report,
                                          keepOpen ? AfterRun::KeepPortOpen : AfterRun::Disconnect,
                                          c.hooks.applicationStarted);
    if (ran == RunOutcome::LinkFailed) return {FailureKind::LinkLost, {}};
    // Also after a run error: whatever the chip prints is worth seeing.
    if (keepOpen) ReadApplicationOutput(c.session, c.report);
    return ran == RunOutcome::Started ? StepEnd{} : StepEnd{FailureKind::Refused, {}};
}

// Whether a plan wants a step.
using Wanted = bool (*)(const CyclePlan&, const CycleHooks&);
bool Connects(const CyclePlan& p, const CycleHooks&) { return p.connect; }
bool ChecksFit(const CyclePlan& p, const CycleHooks&) {
    return p.write && p.kinds.code && !p.unusable.code;
}
bool Prepares(const CyclePlan&, const CycleHooks& h) { return static_cast<bool>(h.prepare); }
bool Erases(const CyclePlan& p, const CycleHooks&) { return p.erase; }
bool Writes(const CyclePlan& p, const CycleHooks&) { return p.write; }
bool Verifies(const CyclePlan& p, const CycleHooks&) { return p.verify; }
bool Runs(const CyclePlan& p, const CycleHooks&) { return p.run != RunMode::None; }

// The table: each step in its order, whether the plan wants it, and what it does.
struct StepRow {
    CycleStep step;
    Wanted wanted;
    StepEnd (*run)(Cycle&);
};

// clang-format off
constexpr StepRow kSteps[] = {
    {CycleStep::Open,    Connects,  OpenStep},
    {CycleStep::Connect, Connects,  ConnectStep},
    {CycleStep::Fit,     ChecksFit, FitStep},
    {CycleStep::Prepare, Prepares,  PrepareStep},
    {CycleStep::Erase,   Erases,    EraseStep},
    {CycleStep::Write,   Writes,    WriteStep},
    {CycleStep::Verify,  Verifies,  VerifyStep},
    {CycleStep::Run,     Runs,      RunStep},
};
// clang-format on

// Runs `row`; false when the cycle ends there.
bool Continues(Cycle& c, const StepRow& row) {
    if (c.stopRequested()) {
        c.outcome.failedStep = row.step;
        c.outcome.kind = FailureKind::Stopped;
        return false;
    }
    c.report.startStep();
    if (c.hooks.stepStarted) c.hooks.stepStarted(row.step);
    const StepEnd end = row.run(c);
    if (end.kind == FailureKind::None) return true;
    c.outcome.failedStep = row.step;
    c.outcome.kind = end.kind;
    if (end.kind == FailureKind::Refused || end.kind == FailureKind::LinkLost)
        c.outcome.reason = end.reason.empty() ? c.report.explanation() : end.reason;
    return false;
}

}  // namespace

std::string_view CycleStepName(CycleStep step) {
    switch (step) {
        case CycleStep::Open:
        case CycleStep::Connect:
            return "connect";
        case CycleStep::Fit:
        case CycleStep::Write:
            return "write";
        case CycleStep::Prepare:
            return "prepare";
        case CycleStep::Erase:
            return "erase";
        case CycleStep::Verify:
            return "verify";
        case CycleStep::Run:
            return "run";
    }
    return {};
}

CycleOutcome RunProgrammingCycle(Session& session, BootReport& report, const CyclePlan& plan,
                                 const CycleHooks& hooks) {
    StepWords words(report);
    CycleOutcome outcome;
    Cycle cycle{session, words, plan, hooks, outcome};
    for (const StepRow& row : kSteps) {
        if (!row.wanted(plan, hooks)) continue;
        if (!Continues(cycle, row)) break;
    }
    return outcome;
}

CycleOutcome RunCycleStep(Session& session, BootReport& report, CycleStep step,
                          const CyclePlan& plan, const CycleHooks& hooks) {
    StepWords words(report);
    CycleOutcome outcome;
    Cycle cycle{session, words, plan, hooks, outcome};
    for (const StepRow& row : kSteps) {
        if (row.step == step) Continues(cycle, row);
    }
    return outcome;
}

}  // namespace vesk::boot
