#include "cli/device_job.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "boot/image_fit.h"
#include "boot/messages.h"
#include "boot/operations.h"
#include "boot/reasons.h"
#include "boot/session.h"
#include "cli/device_report.h"
#include "cli/messages.h"
#include "console/console_runner.h"
#include "link/system_ports.h"

namespace vesk::cli {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

boot::ImageKinds KindsOf(const Options& o) {
    return {!o.codeFile.empty(), !o.dataFile.empty(), !o.eepromFile.empty()};
}

// Runs one device's command; each step returns its exit code.
class Job {
public:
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
        int code = step("connect", [&] { return connect(); });
        if (code == kExitOk) code = command();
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

    // Runs one step unless Ctrl-C came first; a write step counts the image
    // bytes that went out, also when it failed half-way.
    int step(const std::string& name, const std::function<int()>& body) {
        if (job_.stop) return stopped(name);
        const auto start = Clock::now();
        const uint64_t writtenBefore = result_.bytesWritten;
        const int code = body();
        result_.steps.push_back({name, std::string(ResultWord(code)), Since(start),
                                 result_.bytesWritten - writtenBefore});
        if (code != kExitOk && result_.failedStep.empty()) result_.failedStep = name;
        return code;
    }

    int stopped(const std::string& name) {
        result_.steps.push_back({name, std::string(ResultWord(kExitInterrupted)), 0, 0});
        if (result_.failedStep.empty()) result_.failedStep = name;
        report_.messageBox(msg::kInterrupted);
        return kExitInterrupted;
    }

    int connect() {
        auto& s = session_;
        s.selection = {o_.chip, result_.port, o_.baud};
        s.ctx.dtrReset = o_.dtrReset ? 1 : 0;
        boot::AppendConnectHeader(s, report_);
        if (const int error = boot::OpenAtOpeningRate(s); error != 0) {
            report_.messageBox(boot::msg::kUartOpenFail);
            boot::ReportOpenFailureReasons(s, report_, error);
            return kExitLink;
        }
        s.connection.markOpened();
        if (!o_.dtrReset) {
            report_.appendLog(boot::msg::kPowerOnOrReset);
            report_.showLog();
        }

        // Ended after --timeout or on Ctrl-C, the way Close ends it in the window.
        const boot::LimitedConnect connected = boot::RunConnectWithin(
            s, report_, o_.timeoutSeconds, [this] { return job_.stop.load(); });

        result_.identity = s.ctx.bootIdentity;
        result_.familyWord = s.ctx.familyWord;
        if (!s.ctx.bootIdentity.empty()) result_.flashSizeCode = s.ctx.flashSizeCode;
        if (connected.cutOff == boot::ConnectCutOff::Stopped) {
            report_.messageBox(msg::kInterrupted);
            return kExitInterrupted;
        }
        if (connected.cutOff == boot::ConnectCutOff::TimedOut) {
            report_.messageBox(fmt::format(msg::kNoAnswer, result_.port, o_.timeoutSeconds));
            return kExitLink;
        }
        switch (connected.outcome) {
            case boot::ConnectOutcome::Connected:
                return kExitOk;
            case boot::ConnectOutcome::ChipRejected:
                return kExitFailed;
            default:
                return kExitLink;
        }
    }

    int command() {
        // An image that cannot fit the chip is refused before anything is erased.
        if ((o_.command == Command::Write || o_.command == Command::Auto) && KindsOf(o_).code) {
            if (const auto misfit = boot::CodeImageMisfit(session_)) {
                return step("write", [&] {
                    report_.messageBox(*misfit);
                    return kExitFailed;
                });
            }
        }
        switch (o_.command) {
            case Command::Info:
                return step("info", [&] { return info(); });
            case Command::Erase:
                return step("erase", [&] { return erase(); });
            case Command::Write:
                return step("write", [&] { return write(); });
            case Command::Verify:
                return step("verify", [&] { return verify(); });
            case Command::Run:
                return step("run", [&] { return run(true); });
            case Command::Auto: {
                int code = step("erase", [&] { return erase(); });
                if (code == kExitOk) code = step("write", [&] { return write(); });
                if (code == kExitOk) code = step("verify", [&] { return verify(); });
                if (code == kExitOk) code = step("run", [&] { return run(false); });
                return code;
            }
            case Command::Send:
                return step("send", [&] { return send(); });
            case Command::Script:
                return step("script", [&] { return script(); });
            default:
                return kExitUsage;
        }
    }

    int info() {
        if (o_.json) return kExitOk;
        const uint8_t code = session_.ctx.flashSizeCode;
        std::lock_guard lock(job_.outMutex);
        job_.out << fmt::format(
            "port: {}\nidentity: {}\nfamily word: {}\nflash size code: {} ({} bytes)\n",
            result_.port, session_.ctx.bootIdentity, session_.ctx.familyWord, unsigned{code},
            boot::FlashSize(code));
        job_.out.flush();
        return kExitOk;
    }

    int erase() {
        boot::ImageKinds kinds = KindsOf(o_);
        if (!kinds.any()) kinds.code = true;
        switch (boot::Erase(session_, report_, kinds)) {
            case boot::EraseOutcome::Erased:
                return kExitOk;
            case boot::EraseOutcome::LinkFailed:
                return kExitLink;
            default:
                return kExitFailed;
        }
    }

    int write() {
        const boot::ImageKinds kinds = KindsOf(o_);
        const uint64_t total = (kinds.code ? session_.codeImage.size : 0) +
                               (kinds.data || kinds.eeprom ? session_.dataImage.size : 0);
        if (!o_.quiet) job_.terminal.startWork(row_, "write", total);
        boot::DownloadHooks hooks;
        hooks.progressPosition = [&](uint32_t position) {
            result_.bytesWritten =
                std::min<uint64_t>(uint64_t{position} * boot::kProgressUnit, total);
            if (!o_.quiet) job_.terminal.progress(row_, result_.bytesWritten);
        };
        hooks.stopRequested = [&] { return job_.stop.load(); };
        report_.appendLog(boot::msg::kDownloading);
        report_.showLog();
        const boot::DownloadResult r = boot::DownloadImages(session_, report_, kinds, {}, hooks);
        if (r.written) {
            result_.bytesWritten = total;
            return kExitOk;
        }
        switch (r.failure) {
            case boot::WriteOutcome::LinkFailed:
                return kExitLink;
            case boot::WriteOutcome::Cancelled:
                report_.messageBox(msg::kInterrupted);
                return kExitInterrupted;
            default:
                return kExitFailed;
        }
    }

    int verify() {
        const boot::VerifyOutcome outcome = boot::Verify(session_, report_);
        if (outcome == boot::VerifyOutcome::LinkFailed) return kExitLink;
        result_.verifyPassed = outcome == boot::VerifyOutcome::Passed ? 1 : 0;
        return outcome == boot::VerifyOutcome::Passed ? kExitOk : kExitFailed;
    }

    // `readOutput`: Run App shows what the application prints; the run at the
    // end of auto ends the connection instead.
    int run(bool readOutput) {
        auto& s = session_;
        const boot::RunOutcome outcome = boot::RunApplication(
            s, report_, readOutput ? boot::AfterRun::KeepPortOpen : boot::AfterRun::Disconnect);
        if (outcome == boot::RunOutcome::LinkFailed) return kExitLink;
        if (readOutput) boot::ReadApplicationOutput(s, report_);
        return outcome == boot::RunOutcome::Started ? kExitOk : kExitFailed;
    }

    int send() {
        const console::SendResult r = console::SendTypedFrame(session_, o_.hexText, report_);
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

    const JobContext& job_;
    const Options& o_;
    DeviceReport report_;
    boot::Session session_;
    DeviceResult result_;
    size_t row_ = 0;
};

}  // namespace

DeviceResult RunDevice(const JobContext& job, const std::string& port) {
    return Job(job, port).run();
}

}  // namespace vesk::cli
