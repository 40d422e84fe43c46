/*
 * Drives ChipSim as a host would: bytes go in through receive with the host's baud rate, and
 * replies come out through takeOutput with their baud and delay. Helpers build the request frames,
 * and the SyncedChip fixture gets past the probe 7E 7E and its answer AA BB before a test body
 * starts. ChipSimImage builds on it to download an image, describe it with an info block and ask
 * for verification. Tests that need another type, latency or fault create their own chip and sync
 * it themselves. State such as baud, flash contents and frame numbers carries over between
 * requests, so the order of sends within a test matters.
 */
#include "sim/chip_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "image/crc16.h"

namespace vesk::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using boot::BuildFrame;

// Joins the payloads and discards baud, delay and trigger offset. Tests that check those look at
// the Output entries directly.
Bytes Concat(const std::vector<Output>& outputs) {
    Bytes all;
    for (const auto& out : outputs) all.insert(all.end(), out.bytes.begin(), out.bytes.end());
    return all;
}

Bytes Le32(uint32_t v) {
    Bytes b(4);
    boot::PutLe32(b.data(), v);
    return b;
}

// The payload is the little-endian address followed by the data. No size or range check is made
// here, so tests can build writes that the chip must reject.
Bytes WriteFrame(uint32_t address, const Bytes& data) {
    Bytes payload = Le32(address);
    payload.insert(payload.end(), data.begin(), data.end());
    return BuildFrame(boot::CMD_WRITE, payload);
}

// The info block travels in an ordinary write frame. It is 16 bytes long: a 4-byte marker, run
// address, size, CRC low byte first, and two zero bytes. At 0xFFEC it therefore ends at 0xFFFB,
// inside 64 KiB.
Bytes InfoFrame(uint32_t address, uint32_t run, uint32_t size, uint16_t crc) {
    Bytes block{0xEF, 0x77, 0xAA, 0x55};
    for (uint32_t v : {run, size}) {
        auto le = Le32(v);
        block.insert(block.end(), le.begin(), le.end());
    }
    block.insert(block.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), 0, 0});
    return WriteFrame(address, block);
}

// The rate follows a leading 0x05 byte in little-endian order: 460800 is 0x00070800, so the
// payload is 05 00 08 07 00.
Bytes SetBaudFrame(uint32_t rate) {
    Bytes payload{0x05};
    auto le = Le32(rate);
    payload.insert(payload.end(), le.begin(), le.end());
    return BuildFrame(boot::CMD_SET_BAUD, payload);
}

Bytes Status(uint8_t code, uint8_t status) { return boot::BuildStatusReply(code, status); }

// A chip already synced at its opening baud.
class SyncedChip : public ::testing::Test {
protected:
    explicit SyncedChip(ChipConfig config = {.chipType = "KT470xP"}) : chip(std::move(config)) {}
    // A fatal failure here keeps the test body from running, so tests may assume a synced chip.
    // The answer is drained as well, which leaves the output empty, but it still counts as one in
    // syncAnswers.
    void SetUp() override { ASSERT_EQ(send({0x7E, 0x7E}), Bytes({0xAA, 0xBB})); }

    // The baud is read before the request is processed. A baud switch is thus sent at the old
    // rate, and the next send follows the chip to the new one.
    Bytes send(const Bytes& bytes) { return sendAt(bytes, chip.currentBaud()); }
    Bytes sendAt(const Bytes& bytes, uint32_t baud) {
        chip.receive(bytes, baud);
        return Concat(chip.takeOutput());
    }

    ChipSim chip;
};

TEST(ChipSimSync, AnswersTheProbeOnlyAtItsOwnBaud) {
    struct Row {
        const char* type;
        uint32_t hostBaud;
        bool answered;
    };
    for (const Row& row : {Row{"RV6107", 38400, true}, Row{"RV6107", 115200, false},
                           Row{"HS5542L04", 38400, true}, Row{"KT470x", 115200, true},
                           Row{"KT470x", 38400, false}, Row{"KT490xT", 2000000, false}}) {
        SCOPED_TRACE(std::string(row.type) + " at " + std::to_string(row.hostBaud));
        ChipSim chip({.chipType = row.type});
        // Any reply to this frame would show up in the output compared below, so the check covers
        // silence before sync as well as the probe answer.
        chip.receive(BuildFrame(boot::CMD_GET_INFO), row.hostBaud);  // no frames before sync
        chip.receive(Bytes{0x7E, 0x7E}, row.hostBaud);
        auto out = chip.takeOutput();
        EXPECT_EQ(Concat(out), row.answered ? Bytes({0xAA, 0xBB}) : Bytes{});
        EXPECT_EQ(chip.synced(), row.answered);
        // Without an answer there is no output entry to index.
        if (row.answered) {
            EXPECT_EQ(out[0].baud, row.hostBaud);
        }
    }
}

TEST(ChipSimSync, ReportsTheTriggeringByteAndLatency) {
    ChipSim chip({.chipType = "KT470x", .latencyMs = 16});
    // The second 7E, at offset 2, completes the probe. The leading 00 does not disturb it, and the
    // third 7E does not cause a second answer.
    chip.receive(Bytes{0x00, 0x7E, 0x7E, 0x7E}, 115200);
    auto out = chip.takeOutput();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].triggerOffset, 2u);
    EXPECT_EQ(out[0].delayMs, 16u);
}

TEST_F(SyncedChip, RepliesToEachCommand) {
    Bytes info{0xAA, 0xA1, 0x14};
    for (char c : std::string("KT470xP_Boot_V1.0")) info.push_back(static_cast<uint8_t>(c));
    // The length byte 0x14 is 20: 19 identity bytes padded with zeros, then the flash size code.
    // With the 3 header bytes the padding ends at 22, and the closing 0x55 makes 24 bytes.
    info.resize(22, 0);
    info.insert(info.end(), {0x03, 0x55});
    const std::string app = "Hello from KT470xP app\r\n";
    Bytes run = Status(0xE3, 0);
    run.insert(run.end(), app.begin(), app.end());

    // The rows run in order on one chip. VERIFY follows an erase with no info block written, hence
    // status 0x04, and RUN comes last among the frames because it leaves the boot loader. The
    // wrapping writes guard the range check: 0xFFFFFFF0 + 32 is 0x10 in 32 bits, which would look
    // like a valid end address.
    const std::pair<Bytes, Bytes> rows[] = {
        {BuildFrame(boot::CMD_GET_INFO), info},
        {BuildFrame(boot::CMD_ERASE), Bytes{0xAA, 0xD3, 0x01, 0x00, 0x55}},
        {BuildFrame(boot::CMD_VERIFY), Bytes{0xAA, 0xD8, 0x03, 0x04, 0x00, 0x00, 0x55}},
        {BuildFrame(boot::CMD_ERASE_SECTOR, Le32(0x0C00)), Status(0xA9, 0)},
        {BuildFrame(boot::CMD_ERASE_SECTOR, Bytes{1}), Status(0xA9, kStatusRejected)},
        {BuildFrame(boot::CMD_WRITE_WORD, Bytes{0, 0x0A, 0, 0, 1, 2, 3, 4}), Status(0xAA, 0)},
        {BuildFrame(boot::CMD_WRITE_WORD, Bytes{0, 0x0A, 0, 0}), Status(0xAA, kStatusRejected)},
        {BuildFrame(boot::CMD_WRITE_WORD, Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}),
         Status(0xAA, kStatusRejected)},  // wraps
        {WriteFrame(0x100, Bytes(240, 0x11)), Status(0xD7, 0)},
        {BuildFrame(boot::CMD_WRITE, Bytes{1, 2, 3}), Status(0xD7, kStatusRejected)},
        {WriteFrame(0xFFF0, Bytes(32, 0)), Status(0xD7, kStatusRejected)},      // past 64 KiB
        {WriteFrame(0xFFFFFFF0, Bytes(32, 0)), Status(0xD7, kStatusRejected)},  // wraps
        {BuildFrame(0x12), Bytes{0xAA, 0xE7, 0x01, 0x00, 0x55}},
        {Bytes{0x7E, 0x7E}, Bytes{}},  // synced: a late probe gets no second answer
        {BuildFrame(boot::CMD_RUN), run},
        {Bytes{0x7E, 0x7E}, Bytes{}},  // the application does not answer
    };
    for (const auto& [request, reply] : rows) {
        SCOPED_TRACE(::testing::PrintToString(request));
        EXPECT_EQ(send(request), reply);
    }
    EXPECT_FALSE(chip.inBootLoader());
    // Of the 16 rows, two are bare probes and not frames. Rejected and unknown commands are still
    // recorded, and numbering starts at 1, so index 1 holds number 2.
    EXPECT_EQ(chip.frames().size(), 14u);
    EXPECT_EQ(chip.frames()[1].command, boot::CMD_ERASE);
    EXPECT_EQ(chip.frames()[1].number, 2u);
}

TEST_F(SyncedChip, IdentityBlockEndsWithTheFlashSizeCode) {
    ChipSim longName(
        {.chipType = "KT470x", .identity = "ABCDEFGHIJKLMNOPQRSTUV", .flashSizeCode = 11});
    longName.receive(Bytes{0x7E, 0x7E}, 115200);
    longName.receive(BuildFrame(boot::CMD_GET_INFO), 115200);
    auto reply = Concat(longName.takeOutput());
    // The sync answer takes 2 bytes and the reply header 3, so the identity starts at offset 5.
    // Its 22 letters are cut to 19, which keeps the flash size code at offset 24.
    ASSERT_EQ(reply.size(), 2u + 24u);
    EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 24), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(reply[24], 11);
}

TEST_F(SyncedChip, AnswersAgainOnlyWhenTheHostKeepsProbing) {
    // The probe answered in SetUp does not count towards this run: kResyncProbes - 1 probes stay
    // silent and the next one is answered.
    for (uint32_t i = 1; i < kResyncProbes; ++i) EXPECT_EQ(send({0x7E, 0x7E}), Bytes{}) << i;
    EXPECT_EQ(send({0x7E, 0x7E}), Bytes({0xAA, 0xBB}));
    // A frame in between starts the count afresh.
    for (uint32_t i = 1; i < kResyncProbes; ++i) send({0x7E, 0x7E});
    send(BuildFrame(boot::CMD_ERASE));
    EXPECT_EQ(send({0x7E, 0x7E}), Bytes{});
    // One answer comes from SetUp and one from the completed run above. The total also shows that
    // no probe in the second, unchecked loop was answered.
    EXPECT_EQ(chip.counters().syncAnswers, 2u);
}

TEST(ChipSimBaud, SwitchRepliesAtTheOldRateThenListensOnlyAtTheNew) {
    struct Row {
        const char* type;
        Bytes frame;
        uint32_t oldBaud, newBaud;
    };
    // RV6107 opens at 38400 and uses a command whose target rate is fixed. The other types carry
    // the rate in the frame.
    const Row rows[] = {
        {"RV6107", BuildFrame(boot::CMD_SWITCH_115200, Bytes{0}), 38400, 115200},
        {"KT470xR", SetBaudFrame(460800), 115200, 460800},
        {"RV610W", SetBaudFrame(512000), 115200, 512000},
        {"KT490xT", SetBaudFrame(2000000), 115200, 2000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        ChipSim chip({.chipType = row.type});
        chip.receive(Bytes{0x7E, 0x7E}, row.oldBaud);
        chip.takeOutput();
        chip.receive(row.frame, row.oldBaud);
        auto out = chip.takeOutput();
        ASSERT_EQ(out.size(), 1u);
        // The reply repeats the code byte found at offset 1 of the request, so one expression
        // serves both switch commands.
        EXPECT_EQ(out[0].bytes, Status(row.frame[1], 0));
        EXPECT_EQ(out[0].baud, row.oldBaud);
        EXPECT_EQ(chip.currentBaud(), row.newBaud);
        // The old rate is tried first, so the reply at the new rate also shows that bytes sent at
        // the wrong speed do not spoil the frame after them.
        chip.receive(BuildFrame(boot::CMD_ERASE), row.oldBaud);
        EXPECT_TRUE(chip.takeOutput().empty());
        chip.receive(BuildFrame(boot::CMD_ERASE), row.newBaud);
        out = chip.takeOutput();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].baud, row.newBaud);
    }
}

TEST_F(SyncedChip, SetBaudWithoutARateIsRefused) {
    // One request carries a rate of zero and the other leaves the rate out. Both must be refused
    // without moving the chip off its current baud, or the host would lose contact.
    EXPECT_EQ(send(BuildFrame(boot::CMD_SET_BAUD, Bytes{5, 0, 0, 0, 0})),
              Status(0xAF, kStatusRejected));
    EXPECT_EQ(send(BuildFrame(boot::CMD_SET_BAUD, Bytes{5})), Status(0xAF, kStatusRejected));
    EXPECT_EQ(chip.currentBaud(), 115200u);
}

class ChipSimImage : public SyncedChip {
protected:
    // Splits the image into blocks of at most kMaxBlockData, with a shorter last one when the size
    // does not divide evenly. A failed ASSERT returns from this helper but does not stop the
    // calling test.
    void download(const Bytes& image, uint32_t address) {
        for (size_t offset = 0; offset < image.size(); offset += boot::kMaxBlockData) {
            const size_t n = std::min(image.size() - offset, boot::kMaxBlockData);
            Bytes block(image.begin() + offset, image.begin() + offset + n);
            ASSERT_EQ(send(WriteFrame(address + offset, block)), Status(0xD7, 0));
        }
    }
    // Returns the status byte of the VERIFY reply. A reply of the wrong length fails the test and
    // yields 0xFF, so the index stays within the reply.
    uint8_t verify() {
        Bytes reply = send(BuildFrame(boot::CMD_VERIFY));
        EXPECT_EQ(reply.size(), 7u);
        return reply.size() == 7 ? reply[3] : 0xFF;
    }

    // Byte i holds (7 + i) mod 256, so the values wrap to 0 at index 249 and neighbouring bytes
    // differ.
    Bytes image = [] {
        Bytes b(1000);
        std::iota(b.begin(), b.end(), uint8_t{7});
        return b;
    }();
};

TEST_F(ChipSimImage, VerifyChecksTheWrittenImageAgainstTheInfoBlock) {
    const uint16_t crc = image::ImageCrc16(image);
    struct Row {
        const char* what;
        bool writeInfo;
        uint32_t size;
        uint16_t crc;
        uint8_t status;
    };
    // The CRC is off by a single bit in one row, and 1004 claims four bytes more than were
    // written. From 0x1000, a size of 0x10000 would end at 0x11000, past 64 KiB. A missing block
    // gives the same status as a size of all ones.
    const Row rows[] = {
        {"good image", true, 1000, crc, 0x00},
        {"wrong crc", true, 1000, static_cast<uint16_t>(crc ^ 1), boot::kVerifyImageCheckFailed},
        {"size longer than written", true, 1004, crc, boot::kVerifyImageCheckFailed},
        {"size past the flash", true, 0x10000, crc, boot::kVerifyImageCheckFailed},
        {"size all ones", true, 0xFFFFFFFF, crc, boot::kVerifyCodeLengthAllOnes},
        {"no info block", false, 0, 0, boot::kVerifyCodeLengthAllOnes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Erasing first removes the info block of the previous row. Without it the last row, which
        // writes none, would be judged by a stale block.
        ASSERT_EQ(send(BuildFrame(boot::CMD_ERASE)), Status(0xD3, 0));
        download(image, 0x1000);
        if (row.writeInfo) {
            EXPECT_EQ(send(InfoFrame(0xFFEC, 0x10001000, row.size, row.crc)), Status(0xD7, 0));
        }
        EXPECT_EQ(verify(), row.status);
    }
}

TEST_F(ChipSimImage, FlashHoldsExactlyTheImageAndEraseClearsIt) {
    download(image, 0x1000);
    send(InfoFrame(0xFFEC, 0x10001000, 1000, image::ImageCrc16(image)));
    const MemoryDump flash = chip.flash();
    EXPECT_EQ(flash.start, 0x1000u);
    EXPECT_EQ(flash.bytes, image);
    ASSERT_TRUE(chip.infoBlock());
    EXPECT_EQ(chip.infoBlock()->address, 0xFFECu);
    EXPECT_EQ(chip.infoBlock()->runAddress, 0x10001000u);
    EXPECT_EQ(chip.counters().writeBlocks, 5u);
    // The info block is kept apart from the flash contents: its first marker byte is 0xEF, yet
    // this address still reads as erased and the dump above ends with the image.
    EXPECT_EQ(chip.flashByte(0xFFEC), 0xFF);

    send(WriteFrame(0x3000, Bytes{1, 2}));  // a gap reads as erased
    // The dump runs from the lowest to the highest written address: 0x3002 - 0x1000 is 0x2002.
    // Index 0x1500 is address 0x2500, between the image's end at 0x13E8 and the new bytes.
    EXPECT_EQ(chip.flash().bytes.size(), 0x2002u);
    EXPECT_EQ(chip.flash().bytes[0x1500], 0xFF);

    send(BuildFrame(boot::CMD_ERASE));
    EXPECT_TRUE(chip.flash().bytes.empty());
    EXPECT_FALSE(chip.infoBlock());
    EXPECT_EQ(verify(), boot::kVerifyCodeLengthAllOnes);
}

TEST_F(ChipSimImage, DataImageAfterTheInfoBlockIsNotPartOfTheCode) {
    download(image, 0x4000);
    send(InfoFrame(0xFFEC, 0x10004000, 1000, image::ImageCrc16(image)));
    // The later write lowers the first used address to 0x0100. A check that started there at
    // verify time would cover the wrong bytes and fail.
    download(Bytes(64, 0x99), 0x0100);  // a data image below the code
    EXPECT_EQ(verify(), 0);
}

TEST_F(ChipSimImage, EmptyImageWithItsInfoBlockVerifies) {
    // A size of 0 is a valid length, matched by the CRC of no bytes. It must not be confused with
    // a missing block, which reports a length of all ones.
    send(InfoFrame(0xFFEC, 0x10000000, 0, image::ImageCrc16({})));
    EXPECT_EQ(verify(), 0);
}

TEST_F(SyncedChip, EepromWordsAndSectorErase) {
    send(BuildFrame(boot::CMD_WRITE_WORD, Bytes{0x00, 0x0A, 0, 0, 1, 2, 3, 4}));
    send(BuildFrame(boot::CMD_WRITE_WORD, Bytes{0x04, 0x0A, 0, 0, 5, 6, 7, 8}));
    send(BuildFrame(boot::CMD_WRITE_WORD, Bytes{0x00, 0x0C, 0, 0, 9, 9, 9, 9}));
    MemoryDump eeprom = chip.eeprom();
    EXPECT_EQ(eeprom.start, 0x0A00u);
    // The words lie at 0x0A00, 0x0A04 and 0x0C00, so the dump spans 0x0C04 - 0x0A00 = 0x204 bytes.
    // They do not appear in the flash dump.
    ASSERT_EQ(eeprom.bytes.size(), 0x204u);
    EXPECT_EQ(Bytes(eeprom.bytes.begin(), eeprom.bytes.begin() + 8),
              Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(chip.counters().eepromWords, 3u);
    EXPECT_TRUE(chip.flash().bytes.empty());

    send(BuildFrame(boot::CMD_ERASE_SECTOR, Le32(0x0C10)));  // erases the page 0x0C00..0x0DFF
    eeprom = chip.eeprom();
    // Index 0 is address 0x0A00, in a page that must survive. Index 0x200 is 0x0C00, which is
    // erased although the request named 0x0C10.
    EXPECT_EQ(eeprom.bytes[0], 1);
    EXPECT_EQ(eeprom.bytes[0x200], 0xFF);
}

TEST(ChipSimReset, NeedsResetChipAnswersOnlyAfterADtrPulse) {
    ChipSim chip({.chipType = "KT470x", .needsReset = true});
    chip.receive(Bytes{0x7E, 0x7E}, 115200);
    EXPECT_TRUE(chip.takeOutput().empty());
    chip.dtr(false);  // a release without an assertion is no pulse
    EXPECT_EQ(chip.dtrPulses(), 0u);
    // Asserting DTR holds the chip in reset. The pulse is counted, and the chip starts to answer,
    // once the line is released.
    chip.dtr(true);
    chip.receive(Bytes{0x7E, 0x7E}, 115200);  // held in reset
    EXPECT_TRUE(chip.takeOutput().empty());
    chip.dtr(false);
    EXPECT_EQ(chip.dtrPulses(), 1u);
    chip.receive(Bytes{0x7E, 0x7E}, 115200);
    EXPECT_EQ(Concat(chip.takeOutput()), Bytes({0xAA, 0xBB}));
}

TEST(ChipSimReset, ResetReturnsFromTheApplicationToTheOpeningBaud) {
    ChipSim chip({.chipType = "RV6107"});
    chip.receive(Bytes{0x7E, 0x7E}, 38400);
    chip.receive(BuildFrame(boot::CMD_SWITCH_115200, Bytes{0}), 38400);
    // The switch has taken effect, so RUN must arrive at 115200 to be heard.
    chip.receive(BuildFrame(boot::CMD_RUN), 115200);
    // Drops the replies so far, so that the last check sees nothing but the answer given after the
    // reset.
    chip.takeOutput();
    EXPECT_FALSE(chip.inBootLoader());
    chip.reset();
    EXPECT_TRUE(chip.inBootLoader());
    EXPECT_FALSE(chip.synced());
    EXPECT_EQ(chip.currentBaud(), 38400u);
    chip.receive(Bytes{0x7E, 0x7E}, 38400);
    EXPECT_EQ(Concat(chip.takeOutput()), Bytes({0xAA, 0xBB}));
}

TEST(ChipSimFaults, PerFrameFaultsShapeTheReply) {
    // Frame 1 is GET_INFO, frame 2 is ERASE: the fault hits only frame 2.
    struct Row {
        std::vector<std::string> faults;
        Bytes reply;
        uint32_t delayMs;
    };
    // Corruption inverts the reply's code byte, 0xD3 to 0x2C, and leaves the rest intact.
    // Inverting twice would restore 0xD3, which the doubled row rules out. "short" leaves two
    // bytes, and "drop:3" shows that a fault for a later frame does not touch this one.
    const Row rows[] = {
        {{"drop:2"}, Bytes{}, 0},
        {{"corrupt:2"}, Bytes{0xAA, 0x2C, 0x01, 0x00, 0x55}, 0},
        // Named twice, the frame is still corrupted (not flipped back).
        {{"corrupt:2", "corrupt:2"}, Bytes{0xAA, 0x2C, 0x01, 0x00, 0x55}, 0},
        {{"short:2"}, Bytes{0xAA, 0xD3}, 0},
        {{"delay:2:250"}, Status(0xD3, 0), 250},
        {{"status:2:81"}, Status(0xD3, 0x81), 0},
        {{"drop:3"}, Status(0xD3, 0), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.faults.front() + " x" + std::to_string(row.faults.size()));
        std::string error;
        std::vector<Fault> faults;
        for (const auto& text : row.faults) faults.push_back(*ParseFault(text, error));
        ChipSim chip({.chipType = "KT470x", .faults = faults});
        chip.receive(Bytes{0x7E, 0x7E}, 115200);
        chip.receive(BuildFrame(boot::CMD_GET_INFO), 115200);
        EXPECT_EQ(Concat(chip.takeOutput()).size(), 2u + 24u);
        chip.receive(BuildFrame(boot::CMD_ERASE), 115200);
        auto out = chip.takeOutput();
        EXPECT_EQ(Concat(out), row.reply);
        // A dropped reply has no entry whose delay could be read.
        if (!out.empty()) {
            EXPECT_EQ(out[0].delayMs, row.delayMs);
        }
        EXPECT_EQ(chip.frames().size(), 2u);  // a dropped reply still means a received frame
    }
}

TEST(ChipSimFaults, NoiseComesOnceBeforeTheFirstSyncAnswer) {
    ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::Noise, 0, 3}}});
    chip.receive(Bytes{0x7E, 0x7E}, 115200);
    const Bytes noise = Concat(chip.takeOutput());
    ASSERT_EQ(noise.size(), 3u);
    // The noise must not contain the sync answer, because a host scanning for AA BB would take it
    // as a sync while the chip is still unsynced.
    EXPECT_EQ(
        std::search(noise.begin(), noise.end(), boot::SYNC_ANSWER.begin(), boot::SYNC_ANSWER.end()),
        noise.end());
    EXPECT_FALSE(chip.synced());
    // The noise took the place of the first answer, so the host has to probe again to sync.
    chip.receive(Bytes{0x7E, 0x7E}, 115200);
    EXPECT_EQ(Concat(chip.takeOutput()), Bytes({0xAA, 0xBB}));
    EXPECT_TRUE(chip.synced());
}

TEST(ChipSimFaults, DeafAfterSwitchAnswersTheSwitchThenNothing) {
    ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::DeafAfterSwitch, 0, 0}}});
    chip.receive(Bytes{0x7E, 0x7E}, 115200);
    chip.receive(SetBaudFrame(460800), 115200);
    EXPECT_EQ(Concat(chip.takeOutput()), Bytes({0xAA, 0xBB, 0xAA, 0xAF, 0x01, 0x00, 0x55}));
    // Both the old and the new rate are tried, to show that the chip is silent altogether and has
    // not merely stayed at 115200.
    for (uint32_t baud : {115200u, 460800u}) chip.receive(BuildFrame(boot::CMD_ERASE), baud);
    EXPECT_TRUE(chip.takeOutput().empty());
}

TEST(ChipSimFaults, UnplugAfterTheGivenByteCount) {
    // 2 probe bytes + 4 bytes of GET_INFO = 6: the reply to GET_INFO never leaves.
    for (uint32_t bytes : {0u, 5u, 6u, 7u}) {
        SCOPED_TRACE(bytes);
        ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::Unplug, 0, bytes}}});
        chip.receive(Bytes{0x7E, 0x7E}, 115200);
        auto out = Concat(chip.takeOutput());
        chip.receive(BuildFrame(boot::CMD_GET_INFO), 115200);
        const auto more = Concat(chip.takeOutput());
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_EQ(chip.unplugged(), bytes < 7);
        EXPECT_EQ(chip.counters().bytesReceived, std::min(bytes, 6u));
        // The 2 bytes are the sync answer, and 26 adds the 24-byte info reply.
        EXPECT_EQ(out.size(), bytes < 2 ? 0u : bytes < 7 ? 2u : 26u);
    }
}

}  // namespace
}  // namespace vesk::sim
