/*
 * Runs one command against one port and gathers the outcome into a DeviceResult. RunDevice builds
 * a Job, whose run() first drives the programming cycle with the steps the command selects, then,
 * if that succeeded, the command line's own step for info, send or script, and at last disconnects
 * and collects what the report kept. The cycle calls back through hooks while it works; these
 * hooks and step() add to the same list of step records. The first step that fails gives the
 * result its failedStep.
 */
#include "cli/device_job.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "boot/chip_table.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "boot/programming_cycle.h"
#include "boot/session.h"
#include "cli/cli_messages.h"
#include "cli/device_report.h"
#include "console/console_runner.h"
#include "link/system_ports.h"

namespace vesk::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the steady clock, so a change of the system time during a run cannot distort the seconds.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

boot::ImageKinds KindsOf(const Options& o) {
    return {!o.codeFile.empty(), !o.dataFile.empty(), !o.eepromFile.empty()};
}

// Runs one device's command: the programming cycle's steps the command
// asks for, then what is the command line's own (info, send, script).
class Job {
public:
    // The initialisers follow the order of the fields: MakeDevice() reads o_ and may bind report_
    // into the tracing device, so both must be built before session_.
    Job(const JobContext& job, const std::string& port)
        : job_(job),
          o_(job.options),
          report_(job.terminal, job.out, job.outMutex,
                  ReportSettings{job.gang ? "[" + port + "] " : "", o_.quiet, o_.verbose, !o_.json},
                  job.stop),
          session_(MakeDevice(), report_) {
        result_.port = port;
        session_.codeImage = job.images.codeImage;
        session_.dataImage = job.images.dataImage;
        row_ = job.terminal.addRow(job.gang ? port : std::string(msg::kProgramName));
        report_.setProgressRow(row_);
    }

    DeviceResult run() {
        const auto start = Clock::now();
        int code = cycle();
        if (code == kExitOk) code = command();
        // Runs after success and failure alike. flush() follows it so that anything the report
        // still holds, such as received bytes without a line yet, is printed before the row is
        // finished.
        boot::Disconnect(session_);
        report_.flush();
        result_.exitCode = code;
        result_.seconds = Since(start);
        result_.replies = report_.replies();
        result_.messages = report_.messages();
        result_.log = report_.log();
        job_.terminal.finishRow(row_, "");
        return result_;
    }

private:
    std::unique_ptr<link::SerialDevice> MakeDevice() {
        auto device = link::MakeSystemSerialDevice();
        if (!o_.verbose) return device;
        return std::make_unique<TracingDevice>(std::move(device), report_);
    }

    // For info, send and script, erase, write and verify stay false and run is None; command()
    // then does their work on the session the cycle leaves.
    boot::CyclePlan plan() const {
        boot::CyclePlan p;
        p.selection = {o_.chip, result_.port, o_.baud};
        p.dtrReset = o_.dtrReset;
        p.connectSeconds = o_.timeoutSeconds;
        p.kinds = KindsOf(o_);
        const Command c = o_.command;
        p.erase = c == Command::Erase || c == Command::Auto;
        p.write = c == Command::Write || c == Command::Auto;
        p.verify = c == Command::Verify || c == Command::Auto;
        p.run = c == Command::Run    ? boot::RunMode::KeepPortOpen
                : c == Command::Auto ? boot::RunMode::Disconnect
                                     : boot::RunMode::None;
        // Erase alone takes the code area when no image is named.
        if (c == Command::Erase && !p.kinds.any()) p.kinds.code = true;
        return p;
    }

    // The cycle's steps, each recorded under its name with its time and the
    // image bytes that went out (also when it failed half-way).
    int cycle() {
        const boot::CyclePlan p = plan();
        // Data and EEPROM share one image, so its size counts once: 4096 bytes of code with a
        // 512-byte data image give 4608, whether one or both kinds are set.
        const uint64_t total = (p.kinds.code ? session_.codeImage.size : 0) +
                               (p.kinds.data || p.kinds.eeprom ? session_.dataImage.size : 0);
        boot::CycleHooks hooks;
        std::optional<boot::CycleStep> started;
        hooks.stepStarted = [&](boot::CycleStep step) {
            started = step;
            if (step == boot::CycleStep::Fit) return;
            const std::string name(boot::CycleStepName(step));
            // A step announced again under the same name stays in one record, so its time and
            // bytes run on.
            if (name == open_.name) return;
            // The start of a step means the one before it succeeded. Closing comes first because a
            // finished write sets bytesWritten to the total, and the new record takes that value
            // as its starting point; the other way round, part of the write's bytes could be
            // counted for the next step.
            closeOpen(kExitOk, total);
            open_ = {name, Clock::now(), result_.bytesWritten};
            if (step == boot::CycleStep::Write && !o_.quiet)
                job_.terminal.startWork(row_, "write", total);
        };
        hooks.stopRequested = [this] { return job_.stop.load(); };
        hooks.progressPosition = [&](uint32_t position) {
            // Widened to 64 bits before the multiplication so that it cannot wrap, then capped,
            // since a partly filled last unit would otherwise count more bytes than the images
            // hold. Kept up to date with --quiet too, because the result needs it.
            result_.bytesWritten =
                std::min<uint64_t>(uint64_t{position} * boot::kProgressUnit, total);
            if (!o_.quiet) job_.terminal.progress(row_, result_.bytesWritten);
        };
        const boot::CycleOutcome outcome = boot::RunProgrammingCycle(session_, report_, p, hooks);

        // Copied before the outcome is judged, so a failed run still reports what it learned.
        // Without a value, flashSizeCode and verifyPassed keep their -1.
        result_.identity = outcome.identity;
        result_.familyWord = outcome.familyWord;
        if (outcome.flashSizeCode) result_.flashSizeCode = *outcome.flashSizeCode;
        if (outcome.verifyPassed) result_.verifyPassed = *outcome.verifyPassed ? 1 : 0;
        if (outcome.ok()) {
            closeOpen(kExitOk, total);
            return kExitOk;
        }
        const int code = exitFor(outcome);
        const std::string name(boot::CycleStepName(*outcome.failedStep));
        // Both tests are needed: Fit sets started but opens no record, so a failure there would
        // otherwise be charged to whichever step is still open.
        if (started == outcome.failedStep && name == open_.name) {
            closeOpen(code, total);
        } else {
            // Stopped before it began, or the fit check refused the write.
            closeOpen(kExitOk, total);
            // Gets a record of its own, with almost no time and no bytes, so the failed step still
            // shows up in the list.
            open_ = {name, Clock::now(), result_.bytesWritten};
            closeOpen(code, total);
        }
        if (result_.failedStep.empty()) result_.failedStep = name;
        return code;
    }

    // The exit code of a failed cycle, with the words that are the command
    // line's own.
    int exitFor(const boot::CycleOutcome& outcome) {
        switch (outcome.kind) {
            case boot::FailureKind::Stopped:
                report_.messageBox(msg::kInterrupted);
                return kExitInterrupted;
            case boot::FailureKind::TimedOut:
                report_.messageBox(fmt::format(msg::kNoAnswer, result_.port, o_.timeoutSeconds));
                return kExitLink;
            case boot::FailureKind::Refused:
                return kExitFailed;
            default:
                return kExitLink;
        }
    }

    // Ends the step record that is open, if any.
    void closeOpen(int code, uint64_t total) {
        if (open_.name.empty()) return;
        // A write closed as ok counts in full, whatever position was reported last. A failed one
        // keeps that position: with 4608 bytes in all and 2048 reported, the record shows 2048.
        if (code == kExitOk && open_.name == "write") result_.bytesWritten = total;
        result_.steps.push_back({open_.name, std::string(ResultWord(code)), Since(open_.start),
                                 result_.bytesWritten - open_.writtenBefore});
        // An empty name means that no step is open, which makes a second call do nothing.
        open_ = {};
    }

    // Runs one of the command line's own steps unless Ctrl-C came first.
    int step(const std::string& name, const std::function<int()>& body) {
        // The flag is read once, before the body. A step that never began still gets a record, so
        // the list shows where the run ended.
        if (job_.stop) {
            result_.steps.push_back({name, std::string(ResultWord(kExitInterrupted)), 0, 0});
            if (result_.failedStep.empty()) result_.failedStep = name;
            report_.messageBox(msg::kInterrupted);
            return kExitInterrupted;
        }
        const auto start = Clock::now();
        const int code = body();
        result_.steps.push_back({name, std::string(ResultWord(code)), Since(start), 0});
        if (code != kExitOk && result_.failedStep.empty()) result_.failedStep = name;
        return code;
    }

    int command() {
        switch (o_.command) {
            case Command::Info:
                return step("info", [&] { return info(); });
            case Command::Send:
                return step("send", [&] { return send(); });
            case Command::Script:
                return step("script", [&] { return script(); });
            case Command::Erase:
            case Command::Write:
            case Command::Verify:
            case Command::Run:
            case Command::Auto:
                return kExitOk;  // the cycle did it all
            default:
                return kExitUsage;
        }
    }

    int info() {
        // With --json the same facts travel in DeviceResult, and plain text on stdout would mix
        // with the JSON object.
        if (o_.json) return kExitOk;
        const uint8_t code = session_.ctx.flashSizeCode;
        // Held for the whole text so that the lines of two devices in a gang run do not mix.
        std::lock_guard lock(job_.outMutex);
        job_.out << fmt::format(
            "port: {}\nidentity: {}\nfamily word: {}\nflash size code: {} ({} bytes)\n",
            result_.port, session_.ctx.bootIdentity, session_.ctx.familyWord, unsigned{code},
            boot::FlashSize(code));
        job_.out.flush();
        return kExitOk;
    }

    int send() {
        const console::SendResult r = console::SendTypedFrame(session_, o_.hexText, report_);
        // A frame that was not sent is put down to the typed text, hence a usage error.
        switch (r.outcome) {
            case console::SendOutcome::Sent:
                return kExitOk;
            case console::SendOutcome::NotSent:
                return kExitUsage;
            default:
                return kExitLink;
        }
    }

    int script() {
        const console::ScriptResult r = console::RunScript(session_, o_.scriptFile, report_);
        switch (r.outcome) {
            case console::ScriptOutcome::Completed:
                return kExitOk;
            case console::ScriptOutcome::OpenFailed:
            case console::ScriptOutcome::FormatError:
                return kExitUsage;
            case console::ScriptOutcome::Stopped:
                return kExitInterrupted;
            default:
                return kExitLink;
        }
    }

    // The step record that runs now.
    struct OpenStep {
        std::string name;
        Clock::time_point start;
        // bytesWritten when the step began; the step's own bytes are the difference at its end.
        uint64_t writtenBefore = 0;
    };

    // References, not copies: the context and its options must outlive the Job.
    const JobContext& job_;
    const Options& o_;
    DeviceReport report_;
    // Being declared after report_, the session is destroyed first, so its tracing device does not
    // outlive the report it refers to.
    boot::Session session_;
    DeviceResult result_;
    OpenStep open_;
    size_t row_ = 0;
};

}  // namespace

// The Job lives only for this call; the result is returned by value and owns its texts.
DeviceResult RunDevice(const JobContext& job, const std::string& port) {
    return Job(job, port).run();
}

}  // namespace vesk::cli
