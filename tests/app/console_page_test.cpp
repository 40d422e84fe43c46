// The "Debug Area" page's handlers, driven through the fake window against
// the in-process simulated chip.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/main_window_model.h"
#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "console/console_messages.h"
#include "fake_window_port.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "test_waits.h"

namespace vesk::app {
namespace {

using testing::FakeWindowPort;
using testing::QuietSink;
using testing::WaitFor;
namespace cmsg = console::msg;
using Commands = std::vector<uint8_t>;

// A window model connected to a simulated chip on the port "sim", and a
// folder for scripts.
class ConsolePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk_console_page_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        sim::ChipConfig config;
        config.chipType = "KT470x";
        config.faults = Faults();
        chip_ = std::make_unique<sim::ChipSim>(config);
        session_ = std::make_unique<boot::Session>(
            std::make_unique<sim::SimDevice>(*chip_, sim::SimDevice::Options{Paced(), "sim"}),
            sink_);
        model_ = std::make_unique<MainWindowModel>(
            window_, *session_, [] { return std::vector<std::string>{"sim #simdriver"}; });
        model_->InitMainWindow();
        Pick(id::kMcuType, "KT470x");
        Pick(id::kBaudRate, "115200");
        window_.userPicks(id::kPortNumber, 0);
        model_->OnOpen();
        ASSERT_TRUE(WaitFor(
            [&] { return Logged("    Connect OK! \r\n") && !session_->connection.held(); }));
        framesBefore_ = chip_->frames().size();
    }
    void TearDown() override {
        model_.reset();
        std::filesystem::remove_all(dir_);
    }
    // What the chip does wrong; frame 1 is the connection's identity probe.
    virtual std::vector<sim::Fault> Faults() const { return {}; }
    // Whether the chip keeps the line's pace and its delays.
    virtual bool Paced() const { return false; }

    void Pick(int listId, std::string_view text) {
        testing::PickEntry(*model_, window_, listId, text);
    }
    bool Logged(std::string_view text) const {
        return window_.display().find(text) != std::string::npos;
    }
    ConsolePageModel& page() { return model_->console(); }
    // The user types into the frame edit (its change notification included).
    void Type(const std::string& text) {
        ConsoleValues v = window_.console();
        v.txText = text;
        window_.userSetsConsole(v);
        page().OnTxTextChanged();
    }
    // The user ticks or unticks Text Mode, with the script path in its box.
    void TextMode(int on, const std::string& path = {}) {
        ConsoleValues v = window_.console();
        v.textMode = on;
        v.scriptPath = path;
        window_.userSetsConsole(v);
        page().OnTextModeClicked();
    }
    std::string Script(const std::string& text) {
        const auto path = dir_ / "cmd.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Commands the chip received since the connection.
    Commands Sent() const {
        Commands out;
        const auto frames = chip_->frames();
        for (size_t i = framesBefore_; i < frames.size(); ++i) out.push_back(frames[i].command);
        return out;
    }
    bool ScriptDone() {
        return WaitFor([&] { return !page().scriptRunning() && !session_->connection.held(); });
    }

    std::filesystem::path dir_;
    QuietSink sink_;
    FakeWindowPort window_;
    std::unique_ptr<sim::ChipSim> chip_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainWindowModel> model_;
    size_t framesBefore_ = 0;
};

struct DirectCase {
    const char* name;
    std::string text;
    Commands sent;
    std::string reply;     // the reply edit afterwards
    std::string rxLength;  // the Rx length label afterwards
    std::string txLength;  // the Tx length label: characters / 2
    std::string box;       // the message shown, or empty
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectSendTest : public ConsolePageTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectSendTest, SendsTheTypedFrame) {
    const DirectCase& c = GetParam();
    Type(c.text);
    EXPECT_EQ(window_.console().txLengthText, c.txLength);
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(Sent(), c.sent);
    const ConsoleValues shown = window_.console();
    EXPECT_EQ(shown.rxText, c.reply);
    EXPECT_EQ(shown.rxLengthText, c.rxLength);
    EXPECT_EQ(shown.txLengthText, c.txLength);
    EXPECT_EQ(shown.txText, c.text);
    if (c.box.empty())
        EXPECT_TRUE(window_.messages().empty());
    else
        EXPECT_EQ(window_.messages(), std::vector<std::string>{c.box});
}

std::string Pairs(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "AA";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DirectSendTest,
    ::testing::Values(
        DirectCase{"Erase", "AA D3 00 55", {boot::CMD_ERASE}, "AAD3010055\r\n", "5", "5", ""},
        // Spaces may stand between the two digits of a byte.
        DirectCase{
            "SpacedDigits", "A A D 3 0 0 5 5", {boot::CMD_ERASE}, "AAD3010055\r\n", "5", "7", ""},
        DirectCase{"OddDigits", "AA A", {}, "", "0", "2", std::string(cmsg::kOddCharacters)},
        DirectCase{"TooLong", Pairs(513), {}, "", "0", "513", std::string(cmsg::kFrameTooLong)},
        DirectCase{"Empty", "", {}, "", "0", "0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The chip takes 3 s over its verify reply and 2.6 s over the erase reply
// after it: a typed verify frame waits up to 5000 ms for its reply, and the
// next frame waits 2000 ms again, so the late erase reply is a lost one.
class SlowReplyTest : public ConsolePageTest {
protected:
    std::vector<sim::Fault> Faults() const override {
        return {{sim::Fault::Kind::Delay, 2, 3000}, {sim::Fault::Kind::Delay, 3, 2600}};
    }
    bool Paced() const override { return true; }
};

TEST_F(SlowReplyTest, OnlyAVerifyFrameWaitsFiveSeconds) {
    Type("AA D8 00 55");
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(window_.console().rxText.substr(0, 4), "AAD8");
    EXPECT_TRUE(window_.messages().empty());

    Type("AA D3 00 55");
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(window_.console().rxText, "");
    EXPECT_EQ(window_.messages(), std::vector<std::string>{std::string(boot::msg::kUartCommError)});
}

TEST_F(ConsolePageTest, ScriptRunsLineByLineWithProgress) {
    const std::string text = "AA D3 00 55\r\n// erase, then verify\r\n\r\nAA D8 00 55\r\n";
    TextMode(1, Script(text));
    EXPECT_TRUE(window_.pageEnabled(dialog::kConsolePage, id::kScriptFile));
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());

    EXPECT_EQ(Sent(), (Commands{boot::CMD_ERASE, boot::CMD_VERIFY}));
    const ConsoleValues shown = window_.console();
    EXPECT_EQ(shown.rxText.substr(0, 12), "AAD3010055\r\n");
    EXPECT_EQ(shown.rxText.substr(12, 4), "AAD8");
    EXPECT_EQ(testing::Count(shown.rxText, "\r\n"), 2u);
    EXPECT_EQ(shown.rxLengthText, "7");
    EXPECT_EQ(window_.progressRange(), std::make_pair(0u, uint32_t(text.size() / 16)));
    const auto positions = window_.progressPositions();
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), text.size() / 16);
    EXPECT_EQ(window_.text(id::kRunState), cmsg::kScriptComplete);
    EXPECT_TRUE(window_.messages().empty());
}

TEST_F(ConsolePageTest, ScriptStopsAtABadLine) {
    TextMode(1, Script("AA D3 00 55\r\nAA D3 00 55\r\nAB 00\r\nAA E3 00 55\r\n"));
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(Sent(), (Commands{boot::CMD_ERASE, boot::CMD_ERASE}));
    EXPECT_EQ(window_.messages(),
              std::vector<std::string>{"格式错误：文本(第3行)中,第一个字节不是“AA” !"});
    EXPECT_EQ(window_.text(id::kRunState), cmsg::kExecutingByStep);
}

TEST_F(ConsolePageTest, TextModeWithoutAScriptSendsNothing) {
    Type("AA D3 00 55");
    TextMode(1);
    page().OnSendCommand();
    EXPECT_FALSE(page().scriptRunning());
    EXPECT_EQ(window_.messages(), std::vector<std::string>{std::string(cmsg::kSelectCmdText)});
    EXPECT_TRUE(Sent().empty());
}

// Text Mode enables the script box; unticked, Send CMD sends the typed frame again.
TEST_F(ConsolePageTest, TextModeSwitchesTheScriptBoxAndTheMode) {
    Type("AA D3 00 55");
    for (int on : {1, 0, 1, 0}) {
        TextMode(on);
        EXPECT_EQ(window_.pageEnabled(dialog::kConsolePage, id::kScriptFile), on == 1) << on;
        EXPECT_EQ(window_.console().textMode, on);
    }
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(Sent(), Commands{boot::CMD_ERASE});
}

std::string Erases(int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += "AA D3 00 55\r\n";
    return lines;
}

TEST_F(ConsolePageTest, SendIsRefusedWhileTheConnectionIsBusy) {
    Type("AA D3 00 55");
    {
        boot::BusyScope download(*session_);
        page().OnSendCommand();
        TextMode(1, Script("AA D3 00 55\r\n"));
        page().OnSendCommand();
        TextMode(0);
    }
    EXPECT_EQ(testing::Count(window_.display(), boot::msg::kBusyRefused), 2u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(page().scriptRunning());

    // A running script holds it too, against a second run and a typed frame;
    // its replies stay.
    TextMode(1, Script(Erases(4)));
    page().OnSendCommand();
    page().OnSendCommand();
    TextMode(0);
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    EXPECT_EQ(testing::Count(window_.display(), boot::msg::kBusyRefused), 4u);
    EXPECT_EQ(Sent(), Commands(4, boot::CMD_ERASE));
    EXPECT_EQ(testing::Count(window_.console().rxText, "AAD3010055\r\n"), 4u);
}

TEST_F(ConsolePageTest, ClearDataEmptiesTheRepliesOnly) {
    Type("AA D3 00 55");
    page().OnSendCommand();
    ASSERT_TRUE(ScriptDone());
    ASSERT_EQ(window_.console().rxText, "AAD3010055\r\n");
    // A path typed by hand, not yet read by any handler, survives.
    ConsoleValues typed = window_.console();
    typed.scriptPath = "/tmp/typed.txt";
    window_.userSetsConsole(typed);
    page().OnClearData();
    const ConsoleValues shown = window_.console();
    EXPECT_EQ(shown.rxText, "");
    EXPECT_EQ(shown.rxLengthText, "5");
    EXPECT_EQ(shown.txText, "AA D3 00 55");
    EXPECT_EQ(shown.scriptPath, "/tmp/typed.txt");
}

TEST_F(ConsolePageTest, BrowseButtonPutsTheChosenPathIntoTheBox) {
    window_.userWillChoose("/tmp/chosen.txt");
    page().OnBrowseScript();
    EXPECT_EQ(window_.console().scriptPath, "/tmp/chosen.txt");
    page().OnBrowseScript();  // cancelled: the path stays
    EXPECT_EQ(window_.console().scriptPath, "/tmp/chosen.txt");
    EXPECT_EQ(window_.filters(), std::vector<std::string>(2, msg::kScriptFileFilter));
}

// Close ends a running script between lines, without a link-failure box.
TEST_F(ConsolePageTest, CloseStopsARunningScript) {
    TextMode(1, Script(Erases(40)));
    page().OnSendCommand();
    ASSERT_TRUE(WaitFor([&] { return !window_.console().rxText.empty(); }));
    model_->OnClose();
    ASSERT_TRUE(ScriptDone());
    EXPECT_LT(Sent().size(), 40u);
    EXPECT_TRUE(window_.messages().empty());
}

// The window model going mid-run stops and joins the worker.
TEST_F(ConsolePageTest, WindowEndStopsARunningScript) {
    TextMode(1, Script(Erases(40)));
    page().OnSendCommand();
    ASSERT_TRUE(WaitFor([&] { return !window_.console().rxText.empty(); }));
    model_.reset();
    EXPECT_LT(Sent().size(), 40u);
    EXPECT_TRUE(window_.messages().empty());
}

}  // namespace
}  // namespace vesk::app
