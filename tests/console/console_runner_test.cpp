/*
 * Runs SendTypedFrame and RunScript on a session connected to a simulated chip in the same
 * process, and checks both ends: what the chip received and what the console was told. The fixture
 * connects first and notes how many frames that took, so the tests count just their own commands.
 * RecordingConsole stands in for the window and can also ask a script to stop. Faults are part of
 * the chip's configuration, so a test that needs one connects again with a new chip before it
 * sends anything.
 */
#include "console/console_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/connection.h"
#include "console/console_messages.h"
#include "recording_report.h"
#include "sim_session.h"

namespace vesk::console {
namespace {

using boot::testing::Chip;
using boot::testing::SimSession;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Records the calls for later checks. Log text is joined into one string, while boxes and reasons
// stay separate entries, so a test can check how many were shown.
class RecordingConsole : public ConsoleReport {
public:
    void say(boot::ReportLevel level, std::string_view text) override {
        if (level == boot::ReportLevel::Log) log += text;
        if (level == boot::ReportLevel::Box) boxes.emplace_back(text);
        if (level == boot::ReportLevel::Reason) reasons.emplace_back(text);
    }
    void appendReply(std::string_view line) override { replies.emplace_back(line); }
    void setRxLength(uint32_t count) override { rxLength = count; }
    void setRunState(std::string_view text) override { runState = text; }
    void setProgressRange(uint32_t high) override { range = high; }
    void setProgressPos(uint32_t pos) override { positions.push_back(pos); }
    // Returning false asks the run to stop. The counter goes up before the comparison, so
    // stopAfter = 1 stops at the first call (1 < 1 is false), and the default of 1000 lets 999
    // calls pass.
    bool betweenLines() override { return ++linesDone < stopAfter; }

    std::string log;
    std::vector<std::string> boxes;
    std::vector<std::string> reasons;
    std::vector<std::string> replies;
    uint32_t rxLength = 0;
    std::string runState;
    uint32_t range = 0;
    std::vector<uint32_t> positions;
    int linesDone = 0;
    int stopAfter = 1000;
};

// A connected session on the in-process chip, and a scratch folder for scripts.
class ConsoleRunnerTest : public ::testing::Test {
protected:
    // Each test starts on a fault-free chip; a test that calls Connect again drops this session
    // and its chip.
    void SetUp() override { Connect(Chip("KT470x")); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Opens the port, marks the connection opened and then runs the handshake, in that order. The
    // frame count is taken last, so Sent() leaves out the connection's own frames. The handshake
    // reports to a separate object, which keeps report_ empty for the test.
    void Connect(sim::ChipConfig config) {
        sim_ = std::make_unique<SimSession>(std::move(config));
        auto& s = sim_->session;
        const boot::ConnectRequest request{{"KT470x", "sim", "115200"}};
        ASSERT_EQ(boot::OpenAtOpeningRate(s, request.selection), 0);
        s.connection.markOpened();
        boot::testing::RecordingReport quiet;
        ASSERT_EQ(boot::RunConnect(s, quiet, request).outcome, boot::ConnectOutcome::Connected);
        framesBefore_ = sim_->chip.frames().size();
    }
    // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them. The temporary stream
    // closes at the end of its statement, so the file is complete before its path is returned. A
    // second call overwrites the same file.
    std::string Script(const std::string& text) {
        std::filesystem::create_directories(dir_);
        const auto path = dir_ / "cmd.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Commands the chip received since the connection.
    std::vector<uint8_t> Sent() {
        // Reads the chip's record rather than the console's, so a command whose reply was dropped
        // still counts as sent.
        std::vector<uint8_t> out;
        const auto frames = sim_->chip.frames();
        for (size_t i = framesBefore_; i < frames.size(); ++i) out.push_back(frames[i].command);
        return out;
    }
    boot::Session& session() { return sim_->session; }

    std::unique_ptr<SimSession> sim_;
    size_t framesBefore_ = 0;
    RecordingConsole report_;
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Script() creates the folder; until then it need not exist, and remove_all accepts that.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("vesk_console_" + std::to_string(::getpid()));
};

TEST_F(ConsoleRunnerTest, TypedFrameIsSentAndItsReplyShown) {
    // Four bytes go out and five come back: AA D3 01 00 55. The reply line shows all five without
    // blanks.
    const SendResult r = SendTypedFrame(session(), "AA D3 00 55", report_);
    EXPECT_EQ(r.outcome, SendOutcome::Sent);
    EXPECT_EQ(r.sent, 4u);
    EXPECT_EQ(r.received, 5u);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{boot::CMD_ERASE});
    ASSERT_EQ(report_.replies.size(), 1u);
    EXPECT_EQ(report_.replies[0], "AAD3010055\r\n");
    EXPECT_EQ(report_.rxLength, 5u);
}

TEST_F(ConsoleRunnerTest, BadTypedTextSendsNothing) {
    // Three digits cannot pair into bytes, so the text is refused with a box before anything
    // reaches the port.
    const SendResult r = SendTypedFrame(session(), "AA A", report_);
    EXPECT_EQ(r.outcome, SendOutcome::NotSent);
    EXPECT_EQ(report_.boxes, std::vector<std::string>{std::string(msg::kOddCharacters)});
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(report_.replies.empty());
}

TEST_F(ConsoleRunnerTest, SendWhileBusyIsRefused) {
    // The scope stays alive to the end of the test, so both the typed frame and the script meet a
    // busy session.
    boot::BusyScope busy(session());
    EXPECT_EQ(SendTypedFrame(session(), "AA D3 00 55", report_).outcome, SendOutcome::Busy);
    EXPECT_EQ(RunScript(session(), Script("AA D3 00 55\r\n"), report_).outcome,
              ScriptOutcome::Busy);
    EXPECT_NE(report_.log.find(boot::msg::kBusyRefused), std::string::npos);
    EXPECT_TRUE(Sent().empty());
}

// The size of sent is also the expected number of frames and of reply lines, since the chip
// answers every command in these rows.
struct ScriptCase {
    const char* name;
    std::string text;
    ScriptOutcome outcome;
    std::vector<uint8_t> sent;
    std::string box;  // empty: none
    std::string runState;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptRunTest : public ConsoleRunnerTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptRunTest, RunsLineByLine) {
    const ScriptCase& c = GetParam();
    const std::string path = Script(c.text);
    const ScriptResult r = RunScript(session(), path, report_);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(r.framesSent, c.sent.size());
    EXPECT_EQ(report_.replies.size(), c.sent.size());
    if (c.box.empty())
        EXPECT_TRUE(report_.boxes.empty());
    else
        EXPECT_EQ(report_.boxes, std::vector<std::string>{c.box});
    EXPECT_EQ(report_.runState, c.runState);
    // The bar ends full whether the run completed or stopped at a bad line.
    EXPECT_EQ(report_.range, c.text.size() / 16);
    // Fatal, because back() on an empty vector is undefined. The expected position is the text
    // size divided by 16, rounded down: the first case has 13 + 20 + 2 + 13 = 48 characters and
    // ends at 3, while "AA 01 0\r\n" has 9 and ends at 0, yet must still report a position.
    ASSERT_FALSE(report_.positions.empty());
    EXPECT_EQ(report_.positions.back(), c.text.size() / 16);
}

const std::string kExecuting(msg::kExecutingByStep);
const std::string kComplete(msg::kScriptComplete);

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptRunTest,
    ::testing::Values(ScriptCase{"CommentAndEmptyLinesSkipped",
                                 "AA D3 00 55\r\n// erase, then run\r\n\r\nAA E3 00 55\r\n",
                                 ScriptOutcome::Completed,
                                 {boot::CMD_ERASE, boot::CMD_RUN},
                                 "",
                                 kComplete},
                      // Single-character line ends must not end the run before its last line.
                      ScriptCase{"LineFeedEndsReadToTheEnd",
                                 "AA D3 00 55\n\n\n\n\n\nAA D3 00 55",
                                 ScriptOutcome::Completed,
                                 {boot::CMD_ERASE, boot::CMD_ERASE},
                                 "",
                                 kComplete},
                      ScriptCase{"FirstByteNotAaStopsAtItsLine",
                                 "AA D3 00 55\r\n\r\nAB 00\r\nAA D3 00 55\r\n",
                                 ScriptOutcome::FormatError,
                                 {boot::CMD_ERASE},
                                 "格式错误：文本(第3行)中,第一个字节不是“AA” !",
                                 kExecuting},
                      ScriptCase{"OddCountStops",
                                 "AA 01 0\r\n",
                                 ScriptOutcome::FormatError,
                                 {},
                                 "格式错误：文本(第1行)中,有效字符个数是基数!",
                                 kExecuting}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleRunnerTest, ScriptRepliesShowOneLineEach) {
    RunScript(session(), Script("AA D3 00 55\r\nAA D8 00 55\r\n"), report_);
    ASSERT_EQ(report_.replies.size(), 2u);
    EXPECT_EQ(report_.replies[0], "AAD3010055\r\n");
    EXPECT_EQ(report_.replies[1].substr(0, 4), "AAD8");
    // setRxLength overwrites, so this is the length of the second reply alone; a running total
    // would be 5 + 7 = 12.
    EXPECT_EQ(report_.rxLength, 7u);  // length byte 3 + 4
}

TEST_F(ConsoleRunnerTest, UnreadableScriptSendsNothing) {
    // One path does not exist, as this test never creates its folder, and the other is a
    // directory. A fresh console for each path keeps the box count at one.
    for (const std::string& path :
         {dir_.string() + "/missing.txt", std::filesystem::temp_directory_path().string()}) {
        RecordingConsole report;
        EXPECT_EQ(RunScript(session(), path, report).outcome, ScriptOutcome::OpenFailed) << path;
        ASSERT_EQ(report.boxes.size(), 1u);
        EXPECT_NE(report.boxes[0].find(path), std::string::npos);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ConsoleRunnerTest, StopBetweenLinesSendsNoFurther) {
    // The first call between lines returns false, so the second frame stays unsent. The run must
    // also let go of the connection when it stops early.
    report_.stopAfter = 1;
    const ScriptResult r = RunScript(session(), Script("AA D3 00 55\r\nAA D3 00 55\r\n"), report_);
    EXPECT_EQ(r.outcome, ScriptOutcome::Stopped);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{boot::CMD_ERASE});
    EXPECT_EQ(report_.runState, msg::kScriptStopped);
    EXPECT_FALSE(session().connection.held());
}

TEST_F(ConsoleRunnerTest, UnansweredLineClosesThePort) {
    // Frame 2 is the first script line, so the drop at 3 hits the second.
    Connect([] {
        auto config = Chip("KT470x");
        // Frame 1 is the identity query of the connection.
        config.faults.push_back({sim::Fault::Kind::Drop, 3, 0});
        return config;
    }());
    const ScriptResult r =
        RunScript(session(), Script("AA D3 00 55\r\nAA D3 00 55\r\nAA D3 00 55\r\n"), report_);
    EXPECT_EQ(r.outcome, ScriptOutcome::LinkFailed);
    // The two counts differ on purpose: framesSent leaves out the unanswered frame, while the
    // chip's record holds both. The third line never leaves, because the failure ends the run.
    EXPECT_EQ(r.framesSent, 1u);
    EXPECT_EQ(report_.boxes, std::vector<std::string>{std::string(boot::msg::kUartCommError)});
    EXPECT_THAT(report_.reasons,
                ElementsAre(StartsWith("No reply to command 0xD3 (erase) within ")));
    EXPECT_FALSE(session().link.isOpen());
    EXPECT_EQ(Sent().size(), 2u);
}

// A typed frame without an answer says which command went unanswered, as
// the connection's own exchanges do, and the port is closed.
TEST_F(ConsoleRunnerTest, UnansweredTypedFrameGivesItsReason) {
    // With the identity query as frame 1, the typed frame is frame 2 and loses its reply.
    Connect([] {
        auto config = Chip("KT470x");
        config.faults.push_back({sim::Fault::Kind::Drop, 2, 0});
        return config;
    }());
    EXPECT_EQ(SendTypedFrame(session(), "AA D3 00 55", report_).outcome, SendOutcome::LinkFailed);
    EXPECT_EQ(report_.boxes, std::vector<std::string>{std::string(boot::msg::kUartCommError)});
    EXPECT_THAT(report_.reasons,
                ElementsAre(StartsWith("No reply to command 0xD3 (erase) within ")));
    EXPECT_FALSE(session().link.isOpen());
}

}  // namespace
}  // namespace vesk::console
