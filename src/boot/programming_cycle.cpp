#include "boot/programming_cycle.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "boot/boot_messages.h"
#include "boot/connection.h"
#include "boot/image_fit.h"
#include "boot/reasons.h"

namespace vesk::boot {
namespace {

// Passes everything on and keeps what one step said that explains a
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
    BootReport& report;  // the caller's
    const CyclePlan& plan;
    const CycleHooks& hooks;
    CycleOutcome& outcome;
    UnusableImages unusable;  // the plan's, until the files are read again
    ConnectedChip chip;       // the plan's, until the Connect step catches one

    bool stopRequested() const { return hooks.stopRequested && hooks.stopRequested(); }
};

// A step's work, speaking through `report`.
using StepWork = StepEnd (*)(Cycle&, BootReport& report);

StepEnd OpenStep(Cycle& c, BootReport& report) {
    Session& s = c.session;
    const ChipSelection& selection = c.plan.selection;
    AppendConnectHeader(s, report, selection.baudText);
    if (const int error = OpenAtOpeningRate(s, selection); error != 0) {
        c.outcome.openError = error;
        report.messageBox(msg::kUartOpenFail);
        ReportOpenFailureReasons(s, report, selection.portName, error);
        return {FailureKind::LinkLost, {}};
    }
    s.connection.markOpened();
    if (!c.plan.dtrReset) {
        report.appendLog(msg::kPowerOnOrReset);
        report.showLog();
    }
    return {};
}

LimitedConnect Connect(Cycle& c, BootReport& report) {
    const ConnectRequest request{c.plan.selection, c.plan.dtrReset, c.plan.chip.addresses};
    const ConnectHooks hooks{c.hooks.connected};
    if (!c.plan.connectSeconds) {
        const ConnectResult r = RunConnect(c.session, report, request, hooks);
        return {r.outcome, ConnectCutOff::None, r.chip};
    }
    // Ended after the deadline or on a stop, the way Close ends it in the window.
    return RunConnectWithin(
        c.session, report, request, *c.plan.connectSeconds, [&c] { return c.stopRequested(); },
        hooks);
}

StepEnd ConnectStep(Cycle& c, BootReport& report) {
    Session& s = c.session;
    const LimitedConnect connected = Connect(c, report);
    c.outcome.identity = s.ctx.bootIdentity;
    c.outcome.familyWord = s.ctx.familyWord;
    if (!s.ctx.bootIdentity.empty()) c.outcome.flashSizeCode = s.ctx.flashSizeCode;
    if (connected.cutOff == ConnectCutOff::Stopped) return {FailureKind::Stopped, {}};
    if (connected.cutOff == ConnectCutOff::TimedOut) return {FailureKind::TimedOut, {}};
    switch (connected.outcome) {
        case ConnectOutcome::Connected:
            c.chip = connected.chip;
            c.outcome.chip = connected.chip;
            return {};
        case ConnectOutcome::ChipRejected:
            return {FailureKind::Refused, {}};
        default:
            return {FailureKind::LinkLost, {}};
    }
}

// Before anything is erased: an image that cannot fit would leave the chip
// blank.
StepEnd FitStep(Cycle& c, BootReport& report) {
    if (CheckCodeImageFits(c.session, c.chip, report)) return {};
    return {FailureKind::Refused, {}};
}

StepEnd PrepareStep(Cycle& c, BootReport&) {
    if (auto refusal = c.hooks.prepare(c.session)) return {FailureKind::Refused, *refusal};
    return {};
}

StepEnd EraseStep(Cycle& c, BootReport& report) {
    switch (Erase(c.session, report, c.chip, c.plan.kinds)) {
        case EraseOutcome::Erased:
            return {};
        case EraseOutcome::LinkFailed:
            return {FailureKind::LinkLost, {}};
        default:
            return {FailureKind::Refused, {}};
    }
}

// What the Write step does first, on the caller's thread: the front end's
// files read again, and the code image as they left it checked to fit.
StepEnd ReadImagesStep(Cycle& c, BootReport& report) {
    if (!c.hooks.readImages) return {};
    const std::optional<UnusableImages> unusable = c.hooks.readImages();
    if (!unusable) return {FailureKind::Refused, {}};
    c.unusable = *unusable;
    if (c.plan.kinds.code && !c.unusable.code) return FitStep(c, report);
    return {};
}

StepEnd WriteStep(Cycle& c, BootReport& report) {
    DownloadHooks hooks;
    hooks.progressRange = c.hooks.progressRange;
    hooks.progressPosition = c.hooks.progressPosition;
    hooks.stopRequested = [&c] { return c.stopRequested(); };
    report.appendLog(msg::kDownloading);
    report.showLog();
    const DownloadResult r =
        DownloadImages(c.session, report, c.chip, c.plan.kinds, c.unusable, hooks);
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

StepEnd VerifyStep(Cycle& c, BootReport& report) {
    const VerifyOutcome verified = Verify(c.session, report);
    if (verified == VerifyOutcome::LinkFailed) return {FailureKind::LinkLost, {}};
    c.outcome.verifyPassed = verified == VerifyOutcome::Passed;
    return verified == VerifyOutcome::Passed ? StepEnd{} : StepEnd{FailureKind::Refused, {}};
}

StepEnd RunStep(Cycle& c, BootReport& report) {
    const bool keepOpen = c.plan.run == RunMode::KeepPortOpen;
    const RunOutcome ran =
        RunApplication(c.session, report, keepOpen ? AfterRun::KeepPortOpen : AfterRun::Disconnect,
                       c.hooks.applicationStarted);
    if (ran == RunOutcome::LinkFailed) return {FailureKind::LinkLost, {}};
    // Also after a run error: whatever the chip prints is worth seeing.
    if (keepOpen) ReadApplicationOutput(c.session, report);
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

// Where a step's work runs: on the caller's thread, or where the front end's
// runner puts the steps that talk to the chip.
enum class Where { Here, Runner };

// The table: each step in its order, whether the plan wants it, what it does
// first on the caller's thread, and its work.
struct StepRow {
    CycleStep step;
    Wanted wanted;
    StepWork first;
    Where where;
    StepWork work;
};

// clang-format off
constexpr StepRow kSteps[] = {
    {CycleStep::Open,    Connects,  nullptr,        Where::Runner, OpenStep},
    {CycleStep::Connect, Connects,  nullptr,        Where::Runner, ConnectStep},
    {CycleStep::Fit,     ChecksFit, nullptr,        Where::Here,   FitStep},
    {CycleStep::Prepare, Prepares,  nullptr,        Where::Here,   PrepareStep},
    {CycleStep::Erase,   Erases,    nullptr,        Where::Runner, EraseStep},
    {CycleStep::Write,   Writes,    ReadImagesStep, Where::Runner, WriteStep},
    {CycleStep::Verify,  Verifies,  nullptr,        Where::Runner, VerifyStep},
    {CycleStep::Run,     Runs,      nullptr,        Where::Runner, RunStep},
};
// clang-format on

bool Failed(FailureKind kind) {
    return kind == FailureKind::Refused || kind == FailureKind::LinkLost;
}

// Runs `work` through `via` and keeps what it said: a failure without words
// of its own is explained by the step's last reason line, else by its last
// message box.
StepEnd Spoken(Cycle& c, StepWork work, BootReport& via) {
    StepWords words(via);
    StepEnd end = work(c, words);
    if (Failed(end.kind) && end.reason.empty()) end.reason = words.explanation();
    return end;
}

// The step's work, where the row says, told to the front end when it ended.
StepEnd Carried(Cycle& c, const StepRow& row) {
    const auto work = [&c, &row](BootReport& via) {
        StepEnd end = Spoken(c, row.work, via);
        if (c.hooks.stepEnded) c.hooks.stepEnded(row.step, end.kind);
        return end;
    };
    if (row.where == Where::Here || !c.hooks.runStep) return work(c.report);
    // A runner that never runs the work refused the step.
    StepEnd end{FailureKind::Refused, {}};
    c.hooks.runStep(row.step, [&end, &work](BootReport& via) { end = work(via); });
    return end;
}

// Runs `row`; false when the cycle ends there.
bool Continues(Cycle& c, const StepRow& row) {
    if (c.stopRequested()) {
        c.outcome.failedStep = row.step;
        c.outcome.kind = FailureKind::Stopped;
        return false;
    }
    if (c.hooks.stepStarted) c.hooks.stepStarted(row.step);
    StepEnd end;
    if (row.first) end = Spoken(c, row.first, c.report);
    if (end.kind == FailureKind::None) end = Carried(c, row);
    if (end.kind == FailureKind::None) return true;
    c.outcome.failedStep = row.step;
    c.outcome.kind = end.kind;
    if (Failed(end.kind)) c.outcome.reason = end.reason;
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
    CycleOutcome outcome;
    Cycle cycle{session, report, plan, hooks, outcome, plan.unusable, plan.chip};
    for (const StepRow& row : kSteps) {
        if (!row.wanted(plan, hooks)) continue;
        if (!Continues(cycle, row)) break;
    }
    return outcome;
}

CycleOutcome RunCycleStep(Session& session, BootReport& report, CycleStep step,
                          const CyclePlan& plan, const CycleHooks& hooks) {
    CycleOutcome outcome;
    Cycle cycle{session, report, plan, hooks, outcome, plan.unusable, plan.chip};
    for (const StepRow& row : kSteps) {
        if (row.step == step) Continues(cycle, row);
    }
    return outcome;
}

}  // namespace vesk::boot
