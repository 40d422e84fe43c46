/*
 * Runs the erase, verify and run steps against a simulated boot loader and checks the outcome, the
 * log, the boxes and the reasons for each. A Rig holds the synced chip, its session and one report
 * that collects everything said during a test. Faults are planted by frame number when the Rig is
 * built, so the number must match the order in which a test sends its frames. A verify can pass
 * only after an image and its information block have been written, which WriteGoodImage does.
 */
#include "boot/operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/download.h"
#include "image/crc16.h"
#include "recording_report.h"
#include "synced_sim.h"

namespace vesk::boot {
namespace {

using testing::Chip;
using testing::RecordingReport;
using testing::SyncedSim;
using Bytes = std::vector<uint8_t>;

// Written out in full, so that a change to the message constants shows up as a failure.
const std::string kErasingOk = "1: Erasing .................... OK! \r\n";

// A synced boot loader of `type` on an open in-process port.
struct Rig {
    // The faults must be in the configuration before the simulated chip is built from it, hence
    // the call in the initialiser.
    explicit Rig(std::string type, std::vector<sim::Fault> faults = {})
        : sim(Config(type, std::move(faults))) {}
    static sim::ChipConfig Config(const std::string& type, std::vector<sim::Fault> faults) {
        auto config = Chip(type);
        config.faults = std::move(faults);
        return config;
    }
    Session& session() { return sim.session; }
    // Turns the received frames into plain pairs, so that a test can compare the whole sequence,
    // including its order and length, in one step.
    std::vector<std::pair<uint8_t, Bytes>> sent() const {
        std::vector<std::pair<uint8_t, Bytes>> out;
        for (const auto& f : sim.chip.frames()) out.emplace_back(f.command, f.payload);
        return out;
    }
    // Writes a small good image, so that a verify passes.
    void WriteGoodImage() {
        // The CRC is taken over the same 32 bytes that are sent. If the two ever differ, the
        // verify that follows no longer matches the image.
        auto& code = session().codeImage;
        std::fill_n(code.bytes.begin(), 32, uint8_t{0x5A});
        code.startAddress = 0x1000;
        code.size = 32;
        code.crc = image::ImageCrc16(std::span(code.bytes.data(), 32));
        // This sends two frames, the block and the information block, so a verify afterwards is
        // frame 3. The text goes to the same report the test checks, which relies on this call
        // adding nothing to the log. A failed ASSERT leaves only this helper, not the calling
        // test.
        ASSERT_EQ(DownloadCodeImage(session(), report, sim.connected, {}), WriteOutcome::Written);
    }

    SyncedSim sim;
    RecordingReport report;
};

TEST(Erase, SendsWhatTheBoxesSelect) {
    using Sent = std::vector<std::pair<uint8_t, Bytes>>;
    // Sector addresses are little-endian: 0x0C00 for the upper sector and 0x0A00 for the lower
    // one.
    const Bytes upper{0x00, 0x0C, 0x00, 0x00};
    const Bytes lower{0x00, 0x0A, 0x00, 0x00};
    struct Case {
        const char* name;
        std::string chip;
        ImageKinds kinds;
        uint32_t dataStart;
        Sent sent;
        std::string log;
    };
    // Data alone sends no frame yet still logs OK, and code with data needs just one erase. For
    // EEPROM the data image's start address decides: 0x8A00 and 0x8BFF erase both sectors, the
    // upper one first, while 0x8C00 erases only the upper one. An empty log marks the sector rows,
    // whose text is put together in the loop.
    const Case cases[] = {
        {"data only", "KT470xP", {.data = true}, 0, {}, kErasingOk},
        {"code and data",
         "KT470xP",
         {.code = true, .data = true},
         0,
         {{CMD_ERASE, {}}},
         kErasingOk},
        {"code", "KT470xP", {.code = true}, 0, {{CMD_ERASE, {}}}, kErasingOk},
        {"eeprom 0x8A00",
         "RV610W",
         {.eeprom = true},
         0x8A00,
         {{CMD_ERASE_SECTOR, upper}, {CMD_ERASE_SECTOR, lower}},
         ""},
        {"eeprom 0x8BFF",
         "RV610W",
         {.eeprom = true},
         0x8BFF,
         {{CMD_ERASE_SECTOR, upper}, {CMD_ERASE_SECTOR, lower}},
         ""},
        {"eeprom 0x8C00", "RV610W", {.eeprom = true}, 0x8C00, {{CMD_ERASE_SECTOR, upper}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.chip);
        // Has to be set before Erase, which picks the EEPROM sectors by this address.
        rig.session().dataImage.startAddress = c.dataStart;
        EXPECT_EQ(Erase(rig.session(), rig.report, rig.sim.connected, c.kinds),
                  EraseOutcome::Erased);
        EXPECT_EQ(rig.sent(), c.sent);
        // The sector erase reply is one InterpretReply has no word for.
        const std::string log =
            c.log.empty() ? std::string(msg::kErasing) + std::string(msg::kUnknownResponse) : c.log;
        EXPECT_EQ(rig.report.log(), log);
        EXPECT_TRUE(rig.report.boxes().empty());
    }
}

TEST(Erase, FailuresSayWhy) {
    using K = sim::Fault::Kind;
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        ImageKinds kinds;
        EraseOutcome outcome;
        std::string log;
        std::vector<std::string> boxes;
        std::vector<std::string> reasons;
    };
    // With nothing selected, only a box appears. A short reply to the code erase closes the step
    // without any log text and adds a box, whereas a refusal logs the step with Fail and gives its
    // reason without a box.
    const Case cases[] = {
        {"nothing ticked",
         {},
         {},
         EraseOutcome::NothingSelected,
         "",
         {std::string(msg::kSelectDataTypes)},
         {}},
        {"code erase unanswered",
         {{K::Short, 1, 0}},
         {.code = true},
         EraseOutcome::LinkFailed,
         "",
         {std::string(msg::kUartCommError)},
         {"Reply to command 0xD3 (erase) cut short: 2 of 5 bytes."}},
        {"code erase refused",
         {{K::Status, 1, 0x01}},
         {.code = true},
         EraseOutcome::Rejected,
         "1: Erasing .................... Fail! \r\n",
         {},
         {"The chip refused the erase: reply code 0xD3, status 0x01."}},
        {"EEPROM page erase refused",
         {{K::Status, 1, 0x03}},
         {.eeprom = true},
         EraseOutcome::Rejected,
         "1: Erasing .................... Fail! \r\n",
         {},
         {"The chip refused the EEPROM page erase: reply code 0xA9, status 0x03."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The EEPROM row needs a chip that has one. In each faulty row the fault sits on frame 1,
        // the first erase sent.
        Rig rig(c.kinds.eeprom ? "RV610W" : "KT470xP", c.faults);
        EXPECT_EQ(Erase(rig.session(), rig.report, rig.sim.connected, c.kinds), c.outcome);
        EXPECT_EQ(rig.report.log(), c.log);
        EXPECT_EQ(rig.report.boxes(), c.boxes);
        EXPECT_EQ(rig.report.reasons(), c.reasons);
    }
}

// A sector erase that fails leaves its step in the log without a result.
TEST(Erase, AnUnansweredSectorEraseLeavesTheStepOpen) {
    Rig rig("RV610W", {{sim::Fault::Kind::Short, 1, 0}});
    EXPECT_EQ(Erase(rig.session(), rig.report, rig.sim.connected, {.eeprom = true}),
              EraseOutcome::LinkFailed);
    // Unlike the code erase, the sector erase has its step text in the log before the reply
    // arrives, so the text is there even when the link fails.
    EXPECT_EQ(rig.report.log(), msg::kErasing);
    EXPECT_FALSE(rig.session().link.isOpen());
}

TEST(Verify, RecordsTheChipsVerdict) {
    using K = sim::Fault::Kind;
    struct Case {
        const char* name;
        bool writeImage;
        std::vector<sim::Fault> faults;  // on the frame after the image
        int passed;
        std::string result;
        std::vector<std::string> reasons;
    };
    // The faults sit on frame 3 because the image takes frames 1 and 2. Without an image the chip
    // itself answers with status 0x04, so that row needs no fault. The wrong code 0x27 is 0xD8
    // with its bits inverted.
    const Case cases[] = {
        {"good image", true, {}, 1, "OK! \r\n", {}},
        {"check failed",
         true,
         {{K::Status, 3, 0x02}},
         0,
         "Fail! \r\n",
         {"The chip refused the verify: reply code 0xD8, status 0x02."}},
        {"no information block",
         false,
         {},
         0,
         "Error,Code Length =0xffffffff !\r\n",
         {"The chip refused the verify: reply code 0xD8, status 0x04."}},
        // A reply of another code must not leave an earlier verdict standing.
        {"wrong reply code",
         true,
         {{K::Corrupt, 3, 0}},
         0,
         "Unknown Response! \r\n",
         {"The chip refused the verify: reply code 0x27, status 0x00."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("KT470xP", c.faults);
        if (c.writeImage) rig.WriteGoodImage();
        // Only status 0 in a reply with the verify code counts as passed; the other rows must all
        // give Failed.
        EXPECT_EQ(Verify(rig.session(), rig.report),
                  c.passed ? VerifyOutcome::Passed : VerifyOutcome::Failed);
        EXPECT_EQ(rig.report.log(), "3: Verifying ................... " + c.result);
        EXPECT_EQ(rig.report.reasons(), c.reasons);
    }
}

TEST(Run, StartsTheApplicationAndReadsWhatItPrints) {
    Rig rig("KT470xP");
    int started = 0;
    // The callback must run exactly once, and KeepPortOpen leaves the port available for reading
    // what the application prints.
    EXPECT_EQ(RunApplication(rig.session(), rig.report, AfterRun::KeepPortOpen, [&] { ++started; }),
              RunOutcome::Started);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(ReadApplicationOutput(rig.session(), rig.report));
    // The application's output is appended after the run messages, since both steps write to the
    // same report.
    EXPECT_EQ(rig.report.log(),
              "4: Running ................... OK! \r\n    App is running! \r\n"
              "(Please Reconnect if want to download again!)\r\n"
              "\r\nHello from KT470xP app\r\n");
    EXPECT_TRUE(rig.session().link.isOpen());
}

TEST(Run, ANonZeroStatusIsARunError) {
    Rig rig("KT470xP", {{sim::Fault::Kind::Status, 1, 0x01}});
    int started = 0;
    // Disconnect is requested here, but the application did not start. The callback is therefore
    // not called and the port stays open.
    EXPECT_EQ(RunApplication(rig.session(), rig.report, AfterRun::Disconnect, [&] { ++started; }),
              RunOutcome::RunError);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(rig.report.log(), "4: Running ...................     App Run Error \r\n");
    EXPECT_TRUE(rig.session().link.isOpen());
}

TEST(Run, SilentApplicationAppendsNothing) {
    Rig rig("KT470xP");
    // RunApplication is not called first, so there is no application output to read. The result
    // must be false and the log must stay empty.
    EXPECT_FALSE(ReadApplicationOutput(rig.session(), rig.report, 50));
    EXPECT_EQ(rig.report.log(), "");
}

}  // namespace
}  // namespace vesk::boot
