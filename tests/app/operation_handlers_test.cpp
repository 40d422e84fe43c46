// Erase, Verify, Run App, Download, Auto Download and the File Area, driven
// through the fake window against the in-process simulated chip.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "fake_window_port.h"
#include "image/crc16.h"
#include "image/image_messages.h"
#include "image/image_selection.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/quiet_sink.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindowPort;
namespace fs = std::filesystem;
namespace msg = boot::msg;
using Bytes = std::vector<uint8_t>;

using test_support::QuietSink;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Bytes Pattern(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

// Intel HEX text of `bytes` at `address`: an extended linear address record,
// 16-byte data records, the end record.
std::string HexText(uint32_t address, const Bytes& bytes) {
    std::string text;
    auto record = [&text](uint8_t type, uint16_t at, const uint8_t* data, size_t n) {
        char line[80];
        int sum = static_cast<int>(n) + (at >> 8) + (at & 0xFF) + type;
        int used =
            std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(n), unsigned(at), type);
        for (size_t i = 0; i < n; ++i) {
            used += std::snprintf(line + used, sizeof line - used, "%02X", data[i]);
            sum += data[i];
        }
        std::snprintf(line + used, sizeof line - used, "%02X\n", unsigned((-sum) & 0xFF));
        text += line;
    };
    const uint8_t upper[] = {static_cast<uint8_t>(address >> 24),
                             static_cast<uint8_t>(address >> 16)};
    record(0x04, 0, upper, 2);
    for (size_t i = 0; i < bytes.size(); i += 16) {
        record(0x00, static_cast<uint16_t>(address + i), &bytes[i],
               std::min<size_t>(16, bytes.size() - i));
    }
    record(0x01, 0, nullptr, 0);
    return text;
}

const std::string kAutoDownloadLog =
    "1: Erasing .................... OK! \r\n"
    "2: Downloading ............ Code OK!  \r\n"
    "3: Verifying ................... OK! \r\n"
    "4: Running ................... OK! \r\n    App is running! \r\n"
    "(Please Reconnect if want to download again!)\r\n";

// One window model over a simulated chip on the port "sim"; image files and
// logs live in a folder of the test's own.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_ops_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        model_.reset();
        fs::remove_all(dir_);
    }

    void Make(sim::ChipConfig config, bool paced = false) {
        // The port of the previous chip goes before the chip.
        model_.reset();
        session_.reset();
        chip_ = std::make_unique<sim::ChipSim>(std::move(config));
        session_ = std::make_unique<boot::Session>(
            std::make_unique<sim::SimDevice>(*chip_, sim::SimDevice::Options{paced, "sim"}), sink_);
        model_ = std::make_unique<MainWindowModel>(
            *window_, *session_, [] { return std::vector<std::string>{"sim #simdriver"}; });
        model_->InitMainWindow();
        model_->setImageLogFolder(dir_ / "log");
    }
    static sim::ChipConfig Chip(std::string type, std::vector<sim::Fault> faults = {}) {
        sim::ChipConfig config;
        config.chipType = std::move(type);
        config.faults = std::move(faults);
        return config;
    }
    void Pick(int listId, std::string_view text) {
        const auto& entries = model_->listEntries(listId);
        const auto it = std::find(entries.begin(), entries.end(), text);
        ASSERT_NE(it, entries.end()) << text;
        window_->userPicks(listId, static_cast<int>(it - entries.begin()));
        if (listId == id::kMcuType) model_->OnMcuTypeChanged();
    }
    // Connected at 115200: the chip has seen one frame (CMD_GET_INFO); at
    // another rate, two (and the switch).
    void Connect(sim::ChipConfig config, bool paced = false, std::string_view baud = "115200") {
        const std::string type = config.chipType;
        Make(std::move(config), paced);
        Pick(id::kMcuType, type);
        Pick(id::kBaudRate, baud);
        window_->userPicks(id::kPortNumber, 0);
        model_->OnOpen();
        ASSERT_TRUE(
            WaitFor([&] { return Has("    Connect OK! \r\n") && !session_->connection.held(); }));
        ASSERT_EQ(chip_->frames().size(), baud == "115200" ? 1u : 2u);
    }
    // Open on a chip that answers only after a reset, which never comes: the
    // connection keeps catching the boot loader.
    void OpenChipWaitingForReset() {
        sim::ChipConfig chip = Chip("KT470xP");
        chip.needsReset = true;
        Make(chip);
        Pick(id::kMcuType, "KT470xP");
        window_->userPicks(id::kPortNumber, 0);
        model_->OnOpen();
    }
    fs::path WriteFile(const std::string& name, const std::string& contents) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    fs::path WriteBin(const std::string& name, const Bytes& bytes) {
        return WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
    void Set(const std::function<void(BoundValues&)>& change) {
        auto values = window_->controls();
        change(values);
        window_->userSets(values);
    }
    // Chooses a code file through the Code File button.
    void ChooseCode(const fs::path& path) {
        window_->userWillChoose(path.string());
        model_->OnCodeFile();
    }
    bool Has(std::string_view text) const {
        return window_->display().find(text) != std::string::npos;
    }
    // Erase, Verify and Run App run on a worker; done once it gave the
    // connection back.
    void Settle() {
        ASSERT_TRUE(WaitFor([&] { return !session_->connection.held(); }));
    }
    bool DownloadDone() {
        return WaitFor([&] {
            return model_->situation().running == Running::Nothing && !session_->connection.held();
        });
    }
    size_t Sent(uint8_t command) const {
        size_t n = 0;
        for (const auto& f : chip_->frames()) n += f.command == command;
        return n;
    }
    std::vector<fs::path> Logs() const {
        std::vector<fs::path> found;
        if (fs::exists(dir_ / "log")) {
            for (const auto& entry : fs::directory_iterator(dir_ / "log"))
                found.push_back(entry.path());
        }
        return found;
    }
    void ExpectEnabled(std::initializer_list<int> on, std::initializer_list<int> off) {
        for (int id : on) EXPECT_TRUE(window_->enabled(id)) << id;
        for (int id : off) EXPECT_FALSE(window_->enabled(id)) << id;
    }

    fs::path dir_;
    QuietSink sink_;
    std::unique_ptr<FakeWindowPort> window_ = std::make_unique<FakeWindowPort>();
    std::unique_ptr<sim::ChipSim> chip_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainWindowModel> model_;
};

TEST_F(OperationsTest, AutoDownloadProgramsVerifiesAndRunsTheChip) {
    Connect(Chip("KT470xP"));
    const Bytes image = Pattern(1000);
    ChooseCode(WriteBin("fw.bin", image));
    EXPECT_EQ(window_->controls().codeCrcText, image::CrcText(image::ImageCrc16(image)));
    EXPECT_EQ(Logs().size(), 1u);

    model_->OnAutoDownload();
    EXPECT_TRUE(Has(kAutoDownloadLog)) << window_->display();
    EXPECT_EQ(chip_->flash().bytes, image);
    // The information block goes where Open's connection placed it: 20 bytes
    // below the end of this chip's flash.
    ASSERT_TRUE(chip_->infoBlock());
    EXPECT_EQ(chip_->infoBlock()->address, chip_->flashSize() - 20);
    EXPECT_FALSE(chip_->inBootLoader());
    EXPECT_EQ(window_->waits(), 4);  // erase, download, verify and run, each on a worker
    EXPECT_EQ(window_->progressPos(), 62u);
    EXPECT_TRUE(window_->messages().empty());
    EXPECT_FALSE(session_->link.isOpen());
    EXPECT_TRUE(session_->connection.closed());
    EXPECT_FALSE(model_->situation().marks.autoDownloadUnfinished);
    ExpectEnabled(
        {id::kMcuType, id::kOpen, id::kPortNumber, id::kBaudRate, id::kDtr},
        {id::kClose, id::kErase, id::kDownload, id::kRunApp, id::kVerify, id::kAutoDownload});
}

TEST_F(OperationsTest, AutoDownloadWithAFailingEraseWritesNothing) {
    Connect(Chip("KT470xP", {{sim::Fault::Kind::Short, 2, 0}}));
    ChooseCode(WriteBin("fw.bin", Pattern(100)));
    model_->OnAutoDownload();
    EXPECT_EQ(Sent(boot::CMD_WRITE), 0u);
    EXPECT_EQ(window_->messages(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_FALSE(window_->enabled(id::kAutoDownload));
    EXPECT_TRUE(model_->situation().marks.autoDownloadUnfinished);
    EXPECT_EQ(window_->waits(), 1);
    EXPECT_FALSE(session_->connection.held());
}

// Frames of a 100-byte Auto Download: 1 the identity query, 2 the erase, 3
// the code block, 4 the information block, 5 the verify. A verify that
// fails, by its verdict or for want of a reply, never runs the application.
TEST_F(OperationsTest, AutoDownloadNeverRunsTheApplicationAfterAFailedVerify) {
    const struct {
        const char* name;
        sim::Fault fault;
        std::string logEnd;
        bool autoDownloadAgain;  // a verdict ends the chain; a lost reply fails it
    } cases[] = {
        {"ImageCheckFailed", {sim::Fault::Kind::Status, 5, 0x02}, "Fail! \r\n", true},
        {"NoReply", {sim::Fault::Kind::Drop, 5, 0}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP", {c.fault}));
        ChooseCode(WriteBin("fw.bin", Pattern(100)));
        model_->OnAutoDownload();
        ASSERT_EQ(chip_->frames().size(), 5u);
        EXPECT_EQ(chip_->frames().back().command, boot::CMD_VERIFY);
        EXPECT_TRUE(chip_->inBootLoader());
        EXPECT_FALSE(Has(msg::kRunning));
        EXPECT_TRUE(Has(std::string(msg::kVerifying) + c.logEnd)) << window_->display();
        EXPECT_EQ(window_->enabled(id::kAutoDownload), c.autoDownloadAgain);
        EXPECT_FALSE(session_->connection.held());
        model_.reset();
    }
}

TEST_F(OperationsTest, DownloadRefusesAMissingChoice) {
    Connect(Chip("KT470xP"));
    struct Case {
        int code, data, eeprom;
        std::string_view message;
    };
    const Case cases[] = {
        {0, 0, 0, msg::kSelectDataType},
        {1, 0, 0, msg::kSelectCodeFile},
        {0, 1, 0, msg::kSelectDataFile},
        {0, 0, 1, msg::kSelectEepromFile},
    };
    for (const auto& c : cases) {
        Set([&](BoundValues& v) { v.code = c.code, v.data = c.data, v.eeprom = c.eeprom; });
        model_->OnDownload();
        EXPECT_EQ(window_->messages().back(), c.message);
        EXPECT_TRUE(window_->enabled(id::kDownload));
        EXPECT_EQ(model_->situation().running, Running::Nothing);
        EXPECT_FALSE(session_->connection.held());
    }
    EXPECT_EQ(chip_->frames().size(), 1u);
}

// A standalone Download after an Erase: the file is read again (its CRC
// label follows the file's new contents), the keyboard focus goes to the
// Port Number list, and the end brings Run App, Verify and Download back.
TEST_F(OperationsTest, DownloadReloadsFocusesThePortListAndEnablesTheNextSteps) {
    Connect(Chip("KT470xP"));
    const fs::path path = WriteBin("fw.bin", Pattern(1000));
    ChooseCode(path);
    model_->OnErase();
    Settle();
    ExpectEnabled({}, {id::kRunApp, id::kVerify});
    const Bytes changed(600, 0x42);
    WriteBin("fw.bin", changed);
    model_->OnDownload();
    EXPECT_EQ(window_->focused(), id::kPortNumber);
    ASSERT_TRUE(DownloadDone());
    EXPECT_EQ(window_->controls().codeCrcText, image::CrcText(image::ImageCrc16(changed)));
    EXPECT_EQ(chip_->flash().bytes, changed);
    ExpectEnabled({id::kRunApp, id::kVerify, id::kDownload, id::kErase}, {});
}

// The second block's reply never comes: the code image fails, the
// information block is not sent, Erase comes back and Download does not.
TEST_F(OperationsTest, ASecondBlockThatTimesOutFailsTheCode) {
    Connect(Chip("KT470xP", {{sim::Fault::Kind::Drop, 3, 0}}));
    ChooseCode(WriteBin("fw.bin", Pattern(1000)));
    model_->OnDownload();
    ASSERT_TRUE(DownloadDone());
    EXPECT_TRUE(Has("2: Downloading ............ Code fail!  \r\n"));
    EXPECT_FALSE(Has("Code OK!"));
    EXPECT_EQ(Sent(boot::CMD_WRITE), 2u);
    EXPECT_FALSE(chip_->infoBlock());
    EXPECT_EQ(window_->messages(), std::vector<std::string>{std::string(msg::kUartCommError)});
    // The lost reply closed the port: the window shows a closed connection,
    // with the reason above the line that says so.
    ExpectEnabled({id::kOpen}, {id::kErase, id::kDownload, id::kClose, id::kAutoDownload});
    EXPECT_TRUE(session_->connection.closed());
    EXPECT_TRUE(window_->display().ends_with(
        "    No reply to command 0xD7 (block write) within 2000 ms.\r\n" +
        std::string(msg::kDisconnected)))
        << window_->display();
}

TEST_F(OperationsTest, AFailedReloadSendsNothingForThatImage) {
    Connect(Chip("KT470xP"));
    const fs::path path = WriteBin("fw.bin", Pattern(100));
    ChooseCode(path);
    fs::remove(path);
    model_->OnDownload();
    ASSERT_TRUE(DownloadDone());
    EXPECT_FALSE(window_->messages().empty());  // the reader's own message
    EXPECT_TRUE(Has("2: Downloading ............ Code fail!  \r\n"));
    EXPECT_EQ(Sent(boot::CMD_WRITE), 0u);
}

// While the worker writes, nothing else reaches the chip and no image file
// is chosen; each attempt says why.
TEST_F(OperationsTest, NothingElseRunsWhileADownloadDoes) {
    Connect(Chip("KT470xP"), true);
    ChooseCode(WriteBin("fw.bin", Pattern(8192)));
    model_->OnDownload();
    const std::function<void()> attempts[] = {
        [&] { model_->OnErase(); },        [&] { model_->OnVerify(); },
        [&] { model_->OnRunApp(); },       [&] { model_->OnDownload(); },
        [&] { model_->OnAutoDownload(); }, [&] { model_->OnCodeFile(); },
        [&] { model_->OnDataFile(); },
    };
    for (const auto& attempt : attempts) attempt();
    ASSERT_TRUE(DownloadDone());
    EXPECT_EQ(Count(window_->display(), msg::kBusyRefused), std::size(attempts));
    // The Debug Area page shows each refusal too, without the log's indent
    // and line end.
    const std::string notice = "Busy: another operation is using the connection, please wait!";
    EXPECT_EQ(window_->notices(), std::vector<std::string>(std::size(attempts), notice));
    // A refused Auto Download can be pressed again.
    EXPECT_TRUE(window_->enabled(id::kAutoDownload));
    EXPECT_EQ(window_->filters().size(), 1u);  // the first choice only
    EXPECT_TRUE(Has("Code OK!  \r\n"));
    for (const auto& frame : chip_->frames()) {
        EXPECT_TRUE(frame.command == boot::CMD_GET_INFO || frame.command == boot::CMD_WRITE);
    }
}

// While the connection waits for the chip (the boot loader not yet caught,
// an erase whose reply is late) both files can be chosen; only a download
// refuses them.
TEST_F(OperationsTest, FilesAreChosenWhileTheConnectionWaitsForTheChip) {
    const struct {
        const char* name;
        std::function<void()> wait;
    } cases[] = {
        {"Connecting", [this] { OpenChipWaitingForReset(); }},
        {"Erasing",
         [this] {
             Connect(Chip("KT470xP", {{sim::Fault::Kind::Delay, 2, 1500}}), true);
             model_->OnErase();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        c.wait();
        // The worker has the connection before anything is chosen.
        ASSERT_TRUE(WaitFor([&] { return session_->connection.held(); }));
        const Bytes code = Pattern(300), data = Pattern(64);
        ChooseCode(WriteBin("fw.bin", code));
        Set([](BoundValues& v) { v.data = 1; });
        window_->userWillChoose(WriteFile("data.hex", HexText(0x2000, data)).string());
        model_->OnDataFile();
        EXPECT_TRUE(session_->connection.held()) << "the wait ended before the choices";
        EXPECT_EQ(window_->controls().codeCrcText, image::CrcText(image::ImageCrc16(code)));
        EXPECT_EQ(window_->controls().dataCrcText, image::CrcText(image::ImageCrc16(data)));
        EXPECT_EQ(session_->dataImage.startAddress, 0x2000u);
        EXPECT_FALSE(Has(msg::kBusyRefused));
        EXPECT_TRUE(window_->messages().empty());
        model_->OnClose();
        Settle();
        model_.reset();
    }
}

// Close, or the window going away, in the middle of a download: the worker
// ends promptly with the failure word and no link-failure box, and Close's
// line waits for the download's line to end.
TEST_F(OperationsTest, CloseOrWindowEndDuringADownloadEndsTheWorker) {
    const std::string failed = std::string(msg::kDownloading) + "Code fail!  \r\n";
    const struct {
        std::function<void(MainWindowModel&)> end;
        std::string logEnd;
    } ends[] = {
        {[](MainWindowModel& m) { m.OnClose(); }, failed + std::string(msg::kDisconnected)},
        {[](MainWindowModel& m) { m.stopWorkers(); }, failed},
    };
    for (const auto& [end, logEnd] : ends) {
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP"), true);
        ChooseCode(WriteBin("fw.bin", Pattern(16384)));
        model_->OnDownload();
        ASSERT_TRUE(WaitFor([&] { return window_->progressPos() > 0; }));
        window_->enableControl(id::kErase, false);  // must not come back on
        end(*model_);
        ASSERT_TRUE(DownloadDone());
        EXPECT_TRUE(window_->display().ends_with(logEnd)) << window_->display();
        EXPECT_FALSE(Has("Code OK!"));
        EXPECT_FALSE(chip_->infoBlock());
        EXPECT_TRUE(window_->messages().empty());
        EXPECT_FALSE(window_->enabled(id::kErase));
        model_.reset();
    }
}

// Closing the window asks first while a step holds the chip or the line
// runs; idle, or still catching the boot loader, it closes at once.
TEST_F(OperationsTest, CloseAsksWhileTheChipOrTheLineIsBusy) {
    const struct {
        const char* name;
        std::function<void()> situation;
        std::optional<std::string_view> question;
    } cases[] = {
        {"Connected", [&] { Connect(Chip("KT470xP")); }, std::nullopt},
        {"Connecting", [&] { OpenChipWaitingForReset(); }, std::nullopt},
        {"Downloading",
         [&] {
             Connect(Chip("KT470xP"), true);
             ChooseCode(WriteBin("fw.bin", Pattern(16384)));
             model_->OnDownload();
         },
         app::msg::kCloseStopsOperation},
        {"Erasing",
         [&] {
             Connect(Chip("KT470xP", {{sim::Fault::Kind::Delay, 2, 1500}}), true);
             model_->OnErase();
         },
         app::msg::kCloseStopsOperation},
        {"LineRuns",
         [&] {
             Make(Chip("KT470xP"));
             model_->setProductionRunning(true);
         },
         app::msg::kCloseStopsLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        c.situation();
        EXPECT_EQ(model_->CloseQuestion(), c.question);
        model_->stopWorkers();
        EXPECT_FALSE(session_->link.isOpen());
        model_.reset();
    }
}

// The edit's path is what a download reads. A path typed by hand, not the
// file the "..." button last returned, is read by its own extension; the
// path of the last accepted choice is read as it was chosen, and a refused
// choice leaves the image loaded before.
TEST_F(OperationsTest, DownloadReadsTheFileTheEditShows) {
    const Bytes chosen = Pattern(100), typed(64, 0x5A), changed(40, 0x33);
    const struct {
        const char* name;
        // Chooses and types; returns the edit's path.
        std::function<std::string()> user;
        Bytes sent;
        uint32_t start = 0;
        bool data = false;
        bool autoDownload = false;
    } cases[] = {
        {"NothingChosen", [&] { return WriteFile("fw.hex", HexText(0, typed)).string(); }, typed},
        {"NothingChosenAutoDownload",
         [&] { return WriteFile("fw.hex", HexText(0, typed)).string(); }, typed, 0, false, true},
        {"BinChosenHexTyped",
         [&] {
             ChooseCode(WriteBin("fw.bin", chosen));
             return WriteFile("other.hex", HexText(0, typed)).string();
         },
         typed},
        {"RefusedChoiceThenTyped",
         [&] {
             ChooseCode(WriteBin("fw.bin", chosen));
             ChooseCode(WriteFile("fw.Hex", HexText(0, chosen)));
             return WriteFile("other.hex", HexText(0, typed)).string();
         },
         typed},
        {"TypedEqualsChosen",  // reloaded by the chosen extension
         [&] {
             const fs::path path = WriteBin("fw.bin", chosen);
             ChooseCode(path);
             WriteBin("fw.bin", changed);
             return path.string();
         },
         changed},
        {"RefusedChoiceKeepsTheImageBefore",
         [&] {
             const fs::path path = WriteBin("fw.bin", chosen);
             ChooseCode(path);
             WriteBin("fw.bin", changed);
             ChooseCode(WriteFile("fw.Hex", HexText(0, typed)));
             return window_->controls().codePath;
         },
         chosen},
        {"DataTyped",
         [&] {
             Set([](BoundValues& v) { v.code = 0, v.data = 1; });
             return WriteFile("data.hex", HexText(0x2000, typed)).string();
         },
         typed, 0x2000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP"));
        const std::string path = c.user();
        Set([&](BoundValues& v) { (c.data ? v.dataPath : v.codePath) = path; });
        if (c.autoDownload) {
            model_->OnAutoDownload();
            EXPECT_TRUE(Has(kAutoDownloadLog)) << window_->display();
        } else {
            model_->OnDownload();
            ASSERT_TRUE(DownloadDone());
            EXPECT_TRUE(Has(c.data ? msg::kDataOk : msg::kCodeOk)) << window_->display();
        }
        EXPECT_EQ(chip_->flash().start, c.start);
        EXPECT_EQ(chip_->flash().bytes, c.sent);
        const auto shown = window_->controls();
        EXPECT_EQ(c.data ? shown.dataCrcText : shown.codeCrcText,
                  image::CrcText(image::ImageCrc16(c.sent)));
        model_.reset();
    }
}

// A typed path no reader takes is refused as a choice of it would be, and
// nothing is sent; Auto Download refuses it before erasing the chip.
TEST_F(OperationsTest, DownloadRefusesATypedPathNoReaderTakes) {
    const struct {
        const char* name;
        std::string file;
        int code, data, eeprom;
        std::string message;
        bool autoDownload = false;
    } cases[] = {
        {"CodeText", "fw.txt", 1, 0, 0, image::msg::kSelectHexBinFile},
        {"CodeWrongCase", "fw.Hex", 1, 0, 0, image::msg::kSelectHexBinFile},
        {"DataBin", "data.bin", 0, 1, 0, image::msg::kSelectHexFile},
        {"EepromBin", "ee.bin", 0, 0, 1, image::msg::kSelectHexFile},
        {"AutoCodeText", "fw.txt", 1, 0, 0, image::msg::kSelectHexBinFile, true},
        {"AutoDataBin", "data.bin", 0, 1, 0, image::msg::kSelectHexFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP"));
        ChooseCode(WriteBin("fw.bin", Pattern(100)));
        const std::string typed = WriteBin(c.file, Pattern(64)).string();
        Set([&](BoundValues& v) {
            v.code = c.code, v.data = c.data, v.eeprom = c.eeprom;
            (c.code ? v.codePath : v.dataPath) = typed;
        });
        if (c.autoDownload) {
            model_->OnAutoDownload();
        } else {
            model_->OnDownload();
        }
        EXPECT_EQ(window_->messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(Has("Erasing")) << window_->display();
        EXPECT_EQ(Sent(boot::CMD_WRITE), 0u);
        EXPECT_FALSE(Has(msg::kDownloading));
        EXPECT_TRUE(window_->enabled(id::kDownload));
        EXPECT_FALSE(session_->connection.held());
        model_.reset();
    }
}

// A chip programmed before keeps its flash when Auto Download's files are
// refused: the Download's message, nothing erased, and the File Area back on
// the accepted file beside its CRC.
TEST_F(OperationsTest, AutoDownloadRefusesItsFilesBeforeErasing) {
    const Bytes programmed = Pattern(100);
    const struct {
        const char* name;
        int data;
        // The user's edit after the accepted fw.bin: code path, data path.
        std::function<std::pair<std::string, std::string>()> edits;
        std::string_view message;  // empty: the reader's own
        std::string codePathShown;
    } cases[] = {
        {"NoCodeFile", 0,
         [] {
             return std::pair<std::string, std::string>{"", ""};
         },
         msg::kSelectCodeFile, ""},
        {"CodeNoReader", 0,
         [&] {
             return std::pair{WriteBin("fw.txt", Pattern(64)).string(), std::string()};
         },
         image::msg::kSelectHexBinFile, "fw.bin"},
        {"CodeReaderRefuses", 0,
         [&] {
             return std::pair{WriteFile("bad.hex", ":10000000\n").string(), std::string()};
         },
         "", "fw.bin"},
        {"CodeFileGone", 0,
         [&] {
             return std::pair{(dir_ / "gone.bin").string(), std::string()};
         },
         "", "fw.bin"},
        {"NoDataFile", 1,
         [&] {
             return std::pair{(dir_ / "fw.bin").string(), std::string()};
         },
         msg::kSelectDataFile, "fw.bin"},
        {"DataReaderRefuses", 1,
         [&] {
             return std::pair{(dir_ / "fw.bin").string(),
                              WriteFile("bad.hex", ":10000000\n").string()};
         },
         "", "fw.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP"));
        ChooseCode(WriteBin("fw.bin", programmed));
        model_->OnDownload();
        ASSERT_TRUE(DownloadDone());
        const auto [codePath, dataPath] = c.edits();
        Set([&](BoundValues& v) { v.data = c.data, v.codePath = codePath, v.dataPath = dataPath; });
        model_->OnAutoDownload();
        ASSERT_EQ(window_->messages().size(), 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(window_->messages()[0], c.message);
        }
        EXPECT_EQ(Sent(boot::CMD_ERASE), 0u);
        EXPECT_FALSE(Has("Erasing")) << window_->display();
        EXPECT_EQ(chip_->flash().bytes, programmed);
        const auto shown = window_->controls();
        EXPECT_EQ(fs::path(shown.codePath).filename(), c.codePathShown);
        EXPECT_EQ(shown.codeCrcText, image::CrcText(image::ImageCrc16(programmed)));
        EXPECT_TRUE(window_->enabled(id::kAutoDownload));
        EXPECT_FALSE(session_->connection.held());
        model_.reset();
    }
}

TEST_F(OperationsTest, EraseVerifyAndRunSetTheirControls) {
    Connect(Chip("KT470xP", {{sim::Fault::Kind::Status, 3, 0x02}}));
    Set([](BoundValues& v) { v.code = 1, v.dtr = 1; });
    model_->OnErase();
    Settle();
    EXPECT_TRUE(Has("1: Erasing .................... OK! \r\n"));
    ExpectEnabled({id::kDownload}, {id::kErase, id::kRunApp, id::kVerify});

    model_->OnVerify();  // frame 3 reports the image check failed
    Settle();
    EXPECT_TRUE(Has("3: Verifying ................... Fail! \r\n"));
    EXPECT_TRUE(window_->enabled(id::kVerify));

    model_->OnRunApp();
    Settle();
    EXPECT_TRUE(
        Has("(Please Reconnect if want to download again!)\r\n\r\nHello from KT470xP app\r\n"));
    ExpectEnabled(
        {id::kMcuType, id::kClose, id::kPortNumber, id::kBaudRate, id::kDtr},
        {id::kOpen, id::kErase, id::kDownload, id::kRunApp, id::kVerify, id::kAutoDownload});
    EXPECT_TRUE(session_->link.isOpen());
    EXPECT_EQ(session_->dtrPulseDone, 0);
    EXPECT_EQ(window_->controls().dtr, 0);
}

// A started application unticks the DTR box and nothing else: an edit the
// user makes while the worker does it stays.
TEST_F(OperationsTest, RunUnticksTheDtrBoxAlone) {
    const struct {
        const char* name;
        std::function<void(MainWindowModel&)> run;
    } runs[] = {
        {"RunApp", [](MainWindowModel& m) { m.OnRunApp(); }},
        {"AutoDownload", [](MainWindowModel& m) { m.OnAutoDownload(); }},
    };
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        window_ = std::make_unique<FakeWindowPort>();
        Connect(Chip("KT470xP"));
        ChooseCode(WriteBin("fw.bin", Pattern(100)));
        Set([](BoundValues& v) { v.dtr = 1; });
        const auto handlerThread = std::this_thread::get_id();
        std::atomic<bool> edited{false};
        window_->beforeControlsChange = [&] {
            if (std::this_thread::get_id() == handlerThread || edited.exchange(true)) return;
            Set([](BoundValues& v) { v.codePath = "typed.hex", v.data = 1; });
        };
        run(*model_);
        Settle();
        EXPECT_TRUE(Has(msg::kAppRunning)) << window_->display();
        EXPECT_TRUE(edited);
        const auto shown = window_->controls();
        EXPECT_EQ(shown.dtr, 0);
        EXPECT_EQ(shown.codePath, "typed.hex");
        EXPECT_EQ(shown.data, 1);
        model_.reset();
    }
}

// A run the chip refuses leaves the boot loader in charge: the DTR box stays
// ticked for the next connect.
TEST_F(OperationsTest, RunAppTheChipRefusesKeepsTheDtrBox) {
    // Frames: 1 the identity query, 2 the run.
    Connect(Chip("KT470xP", {{sim::Fault::Kind::Status, 2, 0x01}}));
    Set([](BoundValues& v) { v.dtr = 1; });
    model_->OnRunApp();
    Settle();
    EXPECT_TRUE(Has(msg::kAppRunError)) << window_->display();
    EXPECT_EQ(window_->controls().dtr, 1);
    EXPECT_EQ(session_->connection.state(), boot::ConnectionState::Connected);
}

// Run App whose reply never comes: the box and its reason, the port closed
// and the connection with it (the controls of a closed connection, as after
// Close); the DTR box on screen stays ticked, the application's output is
// not read.
TEST_F(OperationsTest, RunAppWhoseReplyIsLostEndsTheConnection) {
    // The chip hears nothing after the switch to 230400.
    Connect(Chip("KT470xP", {{sim::Fault::Kind::DeafAfterSwitch, 0, 0}}), false, "230400");
    Set([](BoundValues& v) { v.dtr = 1; });
    model_->OnRunApp();
    Settle();
    EXPECT_EQ(window_->messages(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_TRUE(Has(msg::kRunning)) << window_->display();
    EXPECT_FALSE(Has(msg::kAppRunning));
    for (int control : kStateControls)
        EXPECT_EQ(window_->enabled(control), ControlEnabled(model_->situation(), control))
            << control;
    EXPECT_EQ(window_->controls().dtr, 1);
    EXPECT_FALSE(session_->link.isOpen());
    EXPECT_EQ(session_->connection.state(), boot::ConnectionState::Closed);
}

TEST_F(OperationsTest, EraseWithNothingTickedAsksForATypes) {
    Connect(Chip("KT470xP"));
    Set([](BoundValues& v) { v.code = 0; });
    model_->OnErase();
    Settle();
    EXPECT_EQ(window_->messages(), std::vector<std::string>{std::string(msg::kSelectDataTypes)});
    EXPECT_FALSE(model_->situation().marks.erased);
    EXPECT_TRUE(window_->enabled(id::kErase));
}

TEST_F(OperationsTest, CheckBoxesEnableTheirFileControls) {
    Make(Chip("RV610W"));
    Set([](BoundValues& v) { v.eeprom = 1; });
    model_->OnEepromCheck();
    ExpectEnabled({id::kDataFile, id::kDataPath}, {});
    Set([](BoundValues& v) { v.data = 1; });
    model_->OnDataCheck();
    EXPECT_EQ(window_->controls().eeprom, 0);
    ExpectEnabled({id::kDataFile, id::kDataPath}, {});
    Set([](BoundValues& v) { v.data = 0; });
    model_->OnDataCheck();
    ExpectEnabled({}, {id::kDataFile, id::kDataPath});
    Set([](BoundValues& v) { v.code = 0; });
    model_->OnCodeCheck();
    ExpectEnabled({}, {id::kCodeFile, id::kCodePath});
}

TEST_F(OperationsTest, CodeFileTakesHexOrBinInExactCase) {
    Make(Chip("KT470xP"));
    const Bytes image = Pattern(64);
    const std::string hex = HexText(0x1000, image);
    ChooseCode(WriteFile("fw.HEX", hex));
    EXPECT_EQ(window_->controls().codeCrcText, image::CrcText(image::ImageCrc16(image)));
    EXPECT_EQ(session_->codeImage.startAddress, 0x1000u);
    EXPECT_EQ(window_->filters().back(), app::msg::kCodeFileFilter);

    const auto before = window_->controls();
    const int writes = window_->writes();
    ChooseCode(WriteFile("fw.Hex", hex));
    EXPECT_EQ(window_->messages(), std::vector<std::string>{image::msg::kSelectHexBinFile});
    EXPECT_EQ(window_->controls(), before);
    EXPECT_EQ(window_->writes(), writes);
    EXPECT_EQ(Logs().size(), 1u);

    model_->OnCodeFile();  // cancelled
    EXPECT_EQ(window_->controls().codeCrcText, before.codeCrcText);

    window_->userTicksPageBox(dialog::kConsolePage, id::kTextMode, true);
    ChooseCode(WriteFile("script.txt", "AA A1 00 55\n"));
    EXPECT_EQ(window_->filters().back(), app::msg::kTextFileFilter);
    EXPECT_EQ(window_->messages().back(), image::msg::kSelectHexBinFile);
}

// Every choice of a file writes its log, named after the box it came from,
// also when the reader refused the file.
TEST_F(OperationsTest, EveryFileChoiceWritesTheLogOfItsKind) {
    const struct {
        const char* name;
        bool data;
        std::string contents;
        bool loads;
        std::string prefix;
    } cases[] = {
        {"Code", false, HexText(0x1000, Pattern(32)), true, "Code_"},
        {"Data", true, HexText(0x2000, Pattern(32)), true, "Data_"},
        {"CodeRefused", false, ":10000000\n", false, "Code_"},
        {"DataRefused", true, ":10000000\n", false, "Data_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<FakeWindowPort>();
        Make(Chip("KT470xP"));
        fs::remove_all(dir_ / "log");
        window_->userWillChoose(WriteFile("image.hex", c.contents).string());
        if (c.data) Set([](BoundValues& v) { v.data = 1; });
        const auto before = window_->controls();
        if (c.data) {
            model_->OnDataFile();
        } else {
            model_->OnCodeFile();
        }
        EXPECT_EQ(window_->messages().empty(), c.loads);
        // A refused file leaves the edit and the CRC beside it as they were.
        if (!c.loads) {
            EXPECT_EQ(window_->controls(), before);
        }
        const auto logs = Logs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(logs[0].filename().string().starts_with(c.prefix)) << logs[0];
        model_.reset();
    }
}

TEST_F(OperationsTest, DataFileWarnsAboutTheEepromWindow) {
    struct Case {
        std::string chip;
        uint32_t start;
        size_t size;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"RV610W", 0x8A00, 512, {}},
        {"RV610W", 0x8E00, 516, {image::msg::kEepromStartError, image::msg::kEepromSizeError}},
        {"RV6107", 0x8E00, 516, {}},
    };
    for (const auto& c : cases) {
        window_ = std::make_unique<FakeWindowPort>();
        Make(Chip(c.chip));
        Pick(id::kMcuType, c.chip);
        Set([](BoundValues& v) { v.code = 0, v.eeprom = 1; });
        window_->userWillChoose(WriteFile("ee.hex", HexText(c.start, Pattern(c.size))).string());
        model_->OnDataFile();
        EXPECT_EQ(window_->messages(), c.warnings) << c.chip << " " << c.start;
        EXPECT_EQ(session_->dataImage.size, c.size);
        EXPECT_EQ(window_->filters().back(), app::msg::kDataFileFilter);
        // A cancelled dialog judges the image loaded before once more.
        model_->OnDataFile();
        std::vector<std::string> twice = c.warnings;
        twice.insert(twice.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(window_->messages(), twice) << c.chip << " " << c.start;
        model_.reset();
    }
}

}  // namespace
}  // namespace vesk::app
