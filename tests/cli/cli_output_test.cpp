// What vesk-flash prints on stderr: the progress bar's fields, plain progress
// lines when stderr is no terminal, and the folding of repeating traces.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/device_report.h"
#include "cli/terminal.h"

namespace vesk::cli {
namespace {

// Each test drives the class under test with its text going to string streams and compares what
// was written, whole or split by this helper. A closing newline adds no empty entry, so the counts
// below are of printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TerminalTest, BarShowsPercentBytesRateAndTimeLeft) {
    // 16384 of 65536 is a quarter, so 6 of the 24 cells fill. 16384 bytes in 2.0 s make 8192 B/s,
    // and the 49152 left take 6 s at that rate.
    EXPECT_EQ(Terminal::RenderBar("dev", "write", 16384, 65536, 2.0),
              "dev write [######..................]  25%  16384/65536 bytes  8.0 KiB/s  left 0:06");
    EXPECT_EQ(Terminal::RenderBar("dev", "write", 65536, 65536, 8.0),
              "dev write [########################] 100%  65536/65536 bytes  8.0 KiB/s  left -:--");
    // Nothing moved yet: no rate, no estimate.
    EXPECT_EQ(Terminal::RenderBar("dev", "write", 0, 100, 0.0),
              "dev write [........................]   0%  0/100 bytes  0 B/s  left -:--");
}

TEST(TerminalTest, WithoutTerminalProgressIsOneLinePerTenth) {
    std::ostringstream err;
    Terminal terminal(err, false, true);
    const size_t row = terminal.addRow("dev");
    terminal.startWork(row, "write", 1000);
    // Steps of 50 are 5 % each: 21 calls, of which only the 11 that reach a new tenth print.
    for (uint64_t done = 0; done <= 1000; done += 50) terminal.progress(row, done);
    terminal.line("after");
    const auto lines = Lines(err.str());
    ASSERT_EQ(lines.size(), 12u);  // 0 %, 10 % ... 100 %, then the line
    EXPECT_EQ(lines[0], "dev write   0%  0/1000 bytes");
    EXPECT_EQ(lines[10], "dev write 100%  1000/1000 bytes");
    EXPECT_EQ(lines[11], "after");
    EXPECT_EQ(err.str().find('\x1b'), std::string::npos);  // no cursor control
}

// Members are built in declaration order and destroyed in reverse, so report must stay last: its
// constructor takes the ones above it, as terminal takes err.
struct ReportFixture {
    std::ostringstream err, out;
    std::mutex outMutex;
    std::atomic<bool> stop{false};
    Terminal terminal{err, false, true};
    DeviceReport report;

    explicit ReportFixture(ReportSettings settings)
        : report(terminal, out, outMutex, std::move(settings), stop) {}
};

TEST(DeviceReportTest, StatusLogPrintsWholeLinesWithThePortPrefix) {
    ReportFixture f({"[p1] ", false, false, true});
    f.report.appendLog("1: Erasing .................... ");
    EXPECT_EQ(f.err.str(), "");  // the result has not come yet
    // The newline completes the held text. The carriage return is dropped on stderr, but log()
    // keeps it.
    f.report.appendLog("OK! \r\n");
    f.report.messageBox("Error: Please check MCU Type！");
    // Replies go to out without the port prefix, and neither they nor message boxes enter log().
    f.report.appendReply("AAD3010055\r\n");
    EXPECT_EQ(f.err.str(),
              "[p1] 1: Erasing .................... OK! \n[p1] Error: Please check MCU Type！\n");
    EXPECT_EQ(f.out.str(), "AAD3010055\n");
    EXPECT_EQ(f.report.log(), "1: Erasing .................... OK! \r\n");
}

TEST(DeviceReportTest, QuietKeepsMessagesOnly) {
    ReportFixture f({"", true, false, true});
    // A complete line, so it is quiet that drops it, not the wait for a newline.
    f.report.appendLog("    Connect OK! \r\n");
    f.report.messageBox("Uart open fail， please check uart occupied or not");
    EXPECT_EQ(f.err.str(), "Uart open fail， please check uart occupied or not\n");
}

TEST(DeviceReportTest, VerboseFoldsRepeatingProbesAndGathersReplies) {
    ReportFixture f({"", false, true, true});
    // The loop gives 100 lines and the trace after it one more. The first two print, so 99 are
    // folded, the last of them half a pair.
    for (int i = 0; i < 50; ++i) {
        f.report.trace("> 7E 7E");
        f.report.diagnostic("Read timeout\n");
    }
    f.report.trace("> 7E 7E");
    f.report.traceIn("AA");
    // Received bytes gather on one "<" line, which ends when output of another kind follows.
    f.report.traceIn("BB");
    f.report.appendLog("    Connect OK! \r\n");
    EXPECT_EQ(Lines(f.err.str()),
              (std::vector<std::string>{"> 7E 7E", "Read timeout",
                                        "  (99 more lines repeating the last two)", "< AA BB",
                                        "    Connect OK! "}));
}

TEST(DeviceReportTest, DiagnosticsNeedVerbose) {
    ReportFixture f({"", false, false, true});
    f.report.diagnostic("Read timeout\n");
    EXPECT_EQ(f.err.str(), "");
}

}  // namespace
}  // namespace vesk::cli
