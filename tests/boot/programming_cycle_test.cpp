#include "boot/programming_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "image/crc16.h"
#include "link/open_failure.h"
#include "link/system_ports.h"
#include "recording_report.h"
#include "sim_session.h"

namespace vesk::boot {
namespace {

using testing::Chip;
using testing::RecordingReport;
using testing::SimSession;
using Bytes = std::vector<uint8_t>;
using K = sim::Fault::Kind;
using S = CycleStep;

constexpr uint32_t kImageStart = 0x1000;
constexpr uint32_t kImageBytes = 1000;  // five blocks

Bytes Pattern(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// A KT470xP cycle of a 1000-byte code image: frame 1 is the identity query,
// 2 the erase, 3 to 7 the blocks, 8 the information block, 9 the verify,
// 10 the run.
struct Rig {
    explicit Rig(sim::ChipConfig config, uint32_t imageBytes = kImageBytes)
        : sim(std::move(config)) {
        auto& code = sim.session.codeImage;
        const Bytes image = Pattern(imageBytes);
        std::copy(image.begin(), image.end(), code.bytes.begin());
        code.startAddress = kImageStart;
        code.size = imageBytes;
        code.crc = image::ImageCrc16(std::span(code.bytes.data(), imageBytes));
        code.path = "fw.bin";
        plan.selection = {"KT470xP", "sim", "115200"};
        plan.dtrReset = true;
        plan.connectSeconds = 2;
        plan.erase = plan.write = plan.verify = true;
        plan.run = RunMode::Disconnect;
        plan.kinds.code = true;
        hooks.stepStarted = [this](CycleStep step) { started.push_back(step); };
    }
    CycleOutcome Run() { return RunProgrammingCycle(sim.session, report, plan, hooks); }
    Bytes Commands() {
        Bytes out;
        for (const auto& f : sim.chip.frames()) out.push_back(f.command);
        return out;
    }
    // Where the last CMD_WRITE (the information block) went.
    uint32_t InfoBlockSentTo() {
        uint32_t at = 0;
        for (const auto& f : sim.chip.frames()) {
            if (f.command == CMD_WRITE && f.payload.size() >= 4)
                at = f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 |
                     uint32_t{f.payload[3]} << 24;
        }
        return at;
    }

    SimSession sim;
    RecordingReport report;
    CyclePlan plan;
    CycleHooks hooks;
    std::vector<CycleStep> started;
};

sim::ChipConfig WithFaults(std::string type, std::vector<sim::Fault> faults,
                           uint8_t flashSizeCode = 4) {
    auto config = Chip(std::move(type));
    config.faults = std::move(faults);
    config.flashSizeCode = flashSizeCode;
    return config;
}

TEST(ProgrammingCycle, RunsEveryStepInOrderAndReportsWhatTheChipSaid) {
    Rig rig(WithFaults("KT470xP", {}));
    const CycleOutcome outcome = rig.Run();
    EXPECT_TRUE(outcome.ok()) << outcome.reason;
    EXPECT_EQ(outcome.kind, FailureKind::None);
    EXPECT_EQ(rig.started, (std::vector<CycleStep>{S::Open, S::Connect, S::Fit, S::Erase, S::Write,
                                                   S::Verify, S::Run}));
    EXPECT_EQ(outcome.identity, "KT470xP_Boot_V1.0");
    EXPECT_EQ(outcome.familyWord, "KT470xP");
    EXPECT_EQ(outcome.flashSizeCode, std::optional<uint8_t>(4));
    EXPECT_EQ(outcome.verifyPassed, std::optional<bool>(true));
    // The connection's result places the information block: 20 bytes below
    // the end of 128 KiB.
    ASSERT_TRUE(outcome.chip);
    EXPECT_EQ(outcome.chip->chipType, "KT470xP");
    EXPECT_EQ(outcome.chip->addresses.infoBlockAddress, 0x1FFECu);
    EXPECT_EQ(rig.InfoBlockSentTo(), 0x1FFECu);
    EXPECT_EQ(rig.Commands(), (Bytes{CMD_GET_INFO, CMD_ERASE, CMD_WRITE, CMD_WRITE, CMD_WRITE,
                                     CMD_WRITE, CMD_WRITE, CMD_WRITE, CMD_VERIFY, CMD_RUN}));
    EXPECT_EQ(rig.sim.chip.flash().bytes, Pattern(kImageBytes));
    EXPECT_FALSE(rig.sim.chip.inBootLoader());
    // The run that ends a cycle ends the connection.
    EXPECT_TRUE(rig.sim.session.connection.closed());
    EXPECT_EQ(rig.sim.chip.dtrPulses(), 1u);
    EXPECT_TRUE(rig.report.boxes().empty());
}

struct FailureCase {
    const char* name;
    sim::ChipConfig chip;
    uint32_t imageBytes;
    CycleStep failedStep;
    FailureKind kind;
    std::string reason;
    size_t framesSent;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CycleFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A cycle stops at its first failed step, which the outcome names with its
// kind and the words that explain it; nothing after it reaches the chip.
TEST_P(CycleFailureTest, EndsAtTheFailedStepWithItsKindAndReason) {
    const FailureCase& c = GetParam();
    Rig rig(c.chip, c.imageBytes);
    const CycleOutcome outcome = rig.Run();
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failedStep, c.failedStep);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(rig.sim.chip.frames().size(), c.framesSent);
    EXPECT_EQ(rig.started.back(), c.failedStep);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CycleFailureTest,
    ::testing::Values(
        FailureCase{"WrongChip", WithFaults("KT470x", {}), kImageBytes, S::Connect,
                    FailureKind::Refused,
                    "The chip answered as KT470x_Boot_V1.0, which MCU Type KT470xP does not "
                    "accept.",
                    1},
        FailureCase{"ImageOverTheFlash", WithFaults("KT470xP", {}, 0), 9000, S::Fit,
                    FailureKind::Refused,
                    "fw.bin: the image holds 9000 bytes, more than the chip's 8192-byte flash; "
                    "nothing was erased or written.",
                    1},
        FailureCase{"EraseReplyCutShort", WithFaults("KT470xP", {{K::Short, 2, 0}}), kImageBytes,
                    S::Erase, FailureKind::LinkLost,
                    "Reply to command 0xD3 (erase) cut short: 2 of 5 bytes.", 2},
        FailureCase{"EraseRefused", WithFaults("KT470xP", {{K::Status, 2, 0x01}}), kImageBytes,
                    S::Erase, FailureKind::Refused,
                    "The chip refused the erase: reply code 0xD3, status 0x01.", 2},
        FailureCase{"BlockRefused", WithFaults("KT470xP", {{K::Status, 4, 0x01}}), kImageBytes,
                    S::Write, FailureKind::Refused,
                    "The chip refused the block write at 0x000010F0: reply code 0xD7, status "
                    "0x01.",
                    4},
        FailureCase{"VerifyFailed", WithFaults("KT470xP", {{K::Status, 9, 0x02}}), kImageBytes,
                    S::Verify, FailureKind::Refused,
                    "The chip refused the verify: reply code 0xD8, status 0x02.", 9},
        // A refused run says so in the log only.
        FailureCase{"RunRefused", WithFaults("KT470xP", {{K::Status, 10, 0x01}}), kImageBytes,
                    S::Run, FailureKind::Refused, "", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The front end's own step comes once the chip is accepted and its image
// fits, before anything is erased; its refusal is the reason.
TEST(ProgrammingCycle, APrepareRefusalErasesNothing) {
    Rig rig(WithFaults("KT470xP", {}));
    int prepared = 0;
    rig.hooks.prepare = [&](Session& s) -> std::optional<std::string> {
        ++prepared;
        EXPECT_EQ(s.ctx.familyWord, "KT470xP");
        return "no number left";
    };
    const CycleOutcome outcome = rig.Run();
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(outcome.failedStep, S::Prepare);
    EXPECT_EQ(outcome.kind, FailureKind::Refused);
    EXPECT_EQ(outcome.reason, "no number left");
    EXPECT_EQ(rig.Commands(), Bytes{CMD_GET_INFO});
}

// A stop between two steps ends the cycle before the next one begins.
TEST(ProgrammingCycle, AStopEndsTheCycleBeforeTheNextStep) {
    Rig rig(WithFaults("KT470xP", {}));
    rig.hooks.stopRequested = [&rig] {
        return !rig.started.empty() && rig.started.back() == S::Erase;
    };
    const CycleOutcome outcome = rig.Run();
    EXPECT_EQ(outcome.failedStep, S::Write);
    EXPECT_EQ(outcome.kind, FailureKind::Stopped);
    EXPECT_EQ(outcome.reason, "");
    EXPECT_EQ(rig.Commands(), (Bytes{CMD_GET_INFO, CMD_ERASE}));
    EXPECT_EQ(rig.started.back(), S::Erase);
}

// A front end's runner gets the steps that talk to the chip, on a thread of
// its own, and each step's end is told where the work ran; the files read
// again before the write are checked to fit, and a refusal there writes
// nothing. A runner that does not run a step refuses it.
TEST(ProgrammingCycle, ARunnerCarriesTheChipStepsAndReadImagesComesBeforeTheWrite) {
    const struct {
        const char* name;
        uint32_t sizeReadAgain;  // 0: the files are refused
        std::optional<CycleStep> runnerRefuses;
        std::optional<CycleStep> failedStep;
        Bytes commands;
        std::vector<CycleStep> ended;
    } cases[] = {
        {"AllDone",
         kImageBytes,
         {},
         {},
         Bytes{CMD_GET_INFO, CMD_ERASE, CMD_WRITE, CMD_WRITE, CMD_WRITE, CMD_WRITE, CMD_WRITE,
               CMD_WRITE, CMD_VERIFY, CMD_RUN},
         {S::Open, S::Connect, S::Fit, S::Erase, S::Write, S::Verify, S::Run}},
        {"FilesRefused",
         0,
         {},
         S::Write,
         Bytes{CMD_GET_INFO, CMD_ERASE},
         {S::Open, S::Connect, S::Fit, S::Erase}},
        {"ReadAgainTooLarge",
         9000,
         {},
         S::Write,
         Bytes{CMD_GET_INFO, CMD_ERASE},
         {S::Open, S::Connect, S::Fit, S::Erase}},
        {"RunnerRefusesVerify",
         kImageBytes,
         S::Verify,
         S::Verify,
         Bytes{CMD_GET_INFO, CMD_ERASE, CMD_WRITE, CMD_WRITE, CMD_WRITE, CMD_WRITE, CMD_WRITE,
               CMD_WRITE},
         {S::Open, S::Connect, S::Fit, S::Erase, S::Write}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(WithFaults("KT470xP", {}, 0));  // an 8192-byte flash
        std::vector<CycleStep> carried, ended;
        const auto caller = std::this_thread::get_id();
        rig.hooks.runStep = [&](CycleStep step, const std::function<void(BootReport&)>& work) {
            carried.push_back(step);
            if (step == c.runnerRefuses) return;
            std::thread([&] { work(rig.report); }).join();
        };
        rig.hooks.stepEnded = [&](CycleStep step, FailureKind) {
            ended.push_back(step);
            const bool here = step == S::Fit;
            EXPECT_EQ(std::this_thread::get_id() == caller, here) << static_cast<int>(step);
        };
        rig.hooks.readImages = [&]() -> std::optional<UnusableImages> {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (c.sizeReadAgain == 0) return std::nullopt;
            rig.sim.session.codeImage.size = c.sizeReadAgain;
            return UnusableImages{};
        };
        const CycleOutcome outcome = rig.Run();
        EXPECT_EQ(outcome.failedStep, c.failedStep);
        EXPECT_EQ(outcome.kind, c.failedStep ? FailureKind::Refused : FailureKind::None);
        EXPECT_EQ(rig.Commands(), c.commands);
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(std::count(carried.begin(), carried.end(), S::Fit), 0);
        EXPECT_EQ(c.sizeReadAgain == 9000, !rig.report.boxes().empty());
    }
}

// A step on its own, the connection open already, works on the chip the
// plan names: its information block goes where that chip's connection put it.
TEST(ProgrammingCycle, AStepOnItsOwnWorksOnThePlansChip) {
    Rig rig(WithFaults("KT470xP", {}));
    rig.plan.erase = rig.plan.verify = false;
    rig.plan.run = RunMode::None;
    ASSERT_TRUE(rig.Run().ok());
    rig.plan.connect = false;
    rig.plan.chip = {"KT470xP", 4, {0x1FF00, 0x10000000}};
    const CycleOutcome outcome = RunCycleStep(rig.sim.session, rig.report, S::Write, rig.plan);
    EXPECT_TRUE(outcome.ok()) << outcome.reason;
    EXPECT_FALSE(outcome.chip);
    EXPECT_EQ(rig.InfoBlockSentTo(), 0x1FF00u);
}

// A chip that waits for a reset nobody gives never answers: the deadline
// ends the connection.
TEST(ProgrammingCycle, ASilentChipTimesOutAtTheDeadline) {
    auto config = WithFaults("KT470xP", {});
    config.needsReset = true;
    Rig rig(config);
    rig.plan.dtrReset = false;
    rig.plan.connectSeconds = 0.2;
    const CycleOutcome outcome = rig.Run();
    EXPECT_EQ(outcome.failedStep, S::Connect);
    EXPECT_EQ(outcome.kind, FailureKind::TimedOut);
    EXPECT_TRUE(rig.sim.chip.frames().empty());
    // Without the DTR reset the user is asked to power the chip on.
    EXPECT_NE(rig.report.log().find(msg::kPowerOnOrReset), std::string::npos);
}

// A port that does not open ends the cycle at Open, with the reason the
// system gives.
TEST(ProgrammingCycle, APortThatDoesNotOpenGivesItsReason) {
    RecordingReport report;
    testing::QuietSink sink;
    Session session(link::MakeSystemSerialDevice(), sink);
    CyclePlan plan;
    plan.selection = {"KT470xP", "/dev/ttyUSB-vesk-gone", "115200"};
    const CycleOutcome outcome = RunProgrammingCycle(session, report, plan);
    EXPECT_EQ(outcome.failedStep, S::Open);
    EXPECT_EQ(outcome.kind, FailureKind::LinkLost);
    // Windows names no reason of its own: the box's text is the reason there.
    const auto reasons = link::OpenFailureReasons("/dev/ttyUSB-vesk-gone", ENOENT, 0);
    EXPECT_EQ(outcome.reason, reasons.empty() ? std::string(msg::kUartOpenFail) : reasons.back());
    EXPECT_EQ(report.boxes(), std::vector<std::string>{std::string(msg::kUartOpenFail)});
}

}  // namespace
}  // namespace vesk::boot
