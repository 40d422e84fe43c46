/*
 * Checks how firmware images are cut into blocks and written to a simulated boot loader, for code,
 * data and EEPROM images. A test builds a Rig, fills an image in its session with Load, runs a
 * download and compares three records: the frames the chip received, the text and reasons in the
 * report, and the progress values caught by the hooks. A code image is followed by an information
 * block, while data and EEPROM images have none. Faults go into the chip's configuration before
 * the Rig is built and are tied to the number of the frame they spoil.
 */
#include "boot/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "image/crc16.h"
#include "recording_report.h"
#include "synced_sim.h"

namespace vesk::boot {
namespace {

using testing::Chip;
using testing::RecordingReport;
using testing::SyncedSim;
using Bytes = std::vector<uint8_t>;

// 64 KiB less 20 bytes: 0x10000 - 0x14. The 16-byte information block placed here ends at 0xFFFB.
constexpr uint32_t kInfoAt = 0xFFEC;
// Added to an image's start address to give the run address in the information block: 0x1000
// becomes 0x10001000.
constexpr uint32_t kBase = 0x10000000;

// A byte is the seed plus seven times its index, cut to 8 bits, so the sequence repeats only after
// 256 bytes. Neighbouring blocks of 240 bytes therefore differ (offset 0 gives 1, offset 240 gives
// 145), and a block taken from the wrong offset shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Fills the whole buffer with 0xFF first, so nothing of an earlier image remains behind the new
// bytes. Size and CRC cover only the given bytes, not the fill. The bytes must fit the image's
// buffer, since std::copy does not check its destination.
void Load(image::FirmwareImage& image, uint32_t start, const Bytes& bytes) {
    std::fill(image.bytes.begin(), image.bytes.end(), uint8_t{0xFF});
    std::copy(bytes.begin(), bytes.end(), image.bytes.begin());
    image.startAddress = start;
    image.size = static_cast<uint32_t>(bytes.size());
    image.crc = image::ImageCrc16(bytes);
}

// A synced boot loader on an open in-process port, and what the download
// told its hooks.
struct Rig {
    // The hooks capture this, so a Rig has to stay where it was built: in a copied or moved Rig
    // they would still write into the old object.
    explicit Rig(sim::ChipConfig config) : sim(std::move(config)) {
        sim.connected.addresses = {kInfoAt, kBase};
        hooks.progressRange = [this](uint32_t high) { range = high; };
        hooks.progressPosition = [this](uint32_t pos) { positions.push_back(pos); };
    }
    Session& session() { return sim.session; }
    const ConnectedChip& chip() const { return sim.connected; }
    std::vector<sim::ReceivedFrame> frames() const { return sim.chip.frames(); }

    SyncedSim sim;
    RecordingReport report;
    DownloadHooks hooks;
    // Empty until the download reports a range, which keeps a reported range of 0 apart from no
    // report at all.
    std::optional<uint32_t> range;
    // Kept in call order with repeats, because the tests compare the whole sequence.
    std::vector<uint32_t> positions;
};

// Frames count from 1, so frame 2 is the second block of a download. For the Status kind the value
// becomes the status byte of the reply.
sim::ChipConfig Faulty(sim::Fault::Kind kind, uint32_t frame, uint32_t value = 0) {
    auto config = Chip("KT470xP");
    config.faults.push_back({kind, frame, value});
    return config;
}

// What a write frame carries: the address as four little-endian bytes, then the data. For 0x10F0
// the payload starts with F0 10 00 00.
Bytes Payload(uint32_t address, std::span<const uint8_t> data) {
    Bytes out(4 + data.size());
    PutLe32(out.data(), address);
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

TEST(BlockLayout, SplitsIntoBlocksOf240) {
    struct Case {
        uint32_t start, size;
        std::vector<Block> blocks;
    };
    // 1000 bytes give four full blocks and a rest of 40, at addresses 240 (0xF0) apart. An exact
    // multiple such as 240 must not add an empty block, and size 0 gives no block.
    const Case cases[] = {
        {0x1000,
         1000,
         {{0x1000, 0, 240},
          {0x10F0, 240, 240},
          {0x11E0, 480, 240},
          {0x12D0, 720, 240},
          {0x13C0, 960, 40}}},
        {0x2000, 240, {{0x2000, 0, 240}}},
        {0x2000, 244, {{0x2000, 0, 240}, {0x20F0, 240, 4}}},
        {0x2000, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(BlockLayout(c.start, c.size), c.blocks) << c.size;
}

TEST(InfoBlock, HoldsMagicRunAddressSizeAndCrc) {
    image::FirmwareImage code;
    code.startAddress = 0x1000;
    code.size = 0x3E8;
    code.crc = 0x1234;
    // Fields are little-endian: after the four magic bytes come 0x1000 + 0x10000000 = 0x10001000,
    // the size 0x3E8 and the CRC 0x1234, and the last two bytes are zero.
    const auto block = InfoBlock(code, kBase);
    EXPECT_EQ(Bytes(block.begin(), block.end()),
              (Bytes{0xEF, 0x77, 0xAA, 0x55, 0x00, 0x10, 0x00, 0x10, 0xE8, 0x03, 0x00, 0x00, 0x34,
                     0x12, 0x00, 0x00}));
    code.startAddress = 0xFFFFF000;  // the run address wraps at 32 bits
    // 0xFFFFF000 + 0x2000 is 0x100001000, and the carry out of the top bit is dropped.
    const auto wrapped = InfoBlock(code, 0x2000);
    EXPECT_EQ(GetLe32(&wrapped[4]), 0x1000u);
}

// The code image goes out block by block at its addresses, then the
// information block; the chip ends up holding exactly the image and the bar
// moves by block/16 before each block.
TEST(DownloadCode, WritesBlocksThenTheInformationBlock) {
    struct Case {
        uint32_t start, size;
        uint32_t range;
        std::vector<uint32_t> positions;
    };
    // The range is size / 16 rounded down. A position is the offset of the next block / 16, with
    // one more call at the end: for 1000 bytes the offsets 0, 240, 480, 720 and 960 give 0 to 60,
    // and the end gives 62. For 244 bytes the second block and the end both give 15. An empty
    // image reports a single 0.
    const Case cases[] = {
        {0x1000, 1000, 62, {0, 15, 30, 45, 60, 62}},
        {0x2000, 240, 15, {0, 15}},
        {0x2000, 244, 15, {0, 15, 15}},
        {0x2000, 0, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Rig rig(Chip("KT470xP"));
        const Bytes image = Pattern(c.size);
        Load(rig.session().codeImage, c.start, image);
        const auto result =
            DownloadImages(rig.session(), rig.report, rig.chip(), {.code = true}, {}, rig.hooks);
        EXPECT_TRUE(result.written);
        EXPECT_EQ(rig.report.log(), "Code OK!  \r\n");
        EXPECT_EQ(rig.range, c.range);
        EXPECT_EQ(rig.positions, c.positions);

        const auto frames = rig.frames();
        const auto layout = BlockLayout(c.start, c.size);
        // The extra frame is the information block, which is sent even for an empty image. A wrong
        // count must stop the test here, because the loop below indexes the frames by block.
        ASSERT_EQ(frames.size(), layout.size() + 1);
        for (size_t i = 0; i < layout.size(); ++i) {
            EXPECT_EQ(frames[i].command, CMD_WRITE);
            EXPECT_EQ(frames[i].payload,
                      Payload(layout[i].address,
                              std::span(image).subspan(layout[i].offset, layout[i].length)));
        }
        EXPECT_EQ(frames.back().payload,
                  Payload(kInfoAt, InfoBlock(rig.session().codeImage, kBase)));
        // Reads the block back as the chip understood it. The frame check above uses InfoBlock
        // itself for the expected bytes, so it could not notice a wrong field.
        const auto info = rig.sim.chip.infoBlock();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, c.size);
        EXPECT_EQ(info->runAddress, c.start + kBase);
        EXPECT_EQ(rig.sim.chip.flash().bytes, image);
        EXPECT_EQ(rig.sim.chip.verifyStatus(), 0);
    }
}

TEST(DownloadImages, DataAloneSendsNoInformationBlock) {
    Rig rig(Chip("KT470xP"));
    Load(rig.session().dataImage, 0x8000, Pattern(300));
    const auto result =
        DownloadImages(rig.session(), rig.report, rig.chip(), {.data = true}, {}, rig.hooks);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(rig.report.log(), "Data OK!  \r\n");
    // 300 bytes make one block of 240 and one of 60, and nothing follows them.
    EXPECT_EQ(rig.frames().size(), 2u);
    EXPECT_FALSE(rig.sim.chip.infoBlock());
}

// Code 8 + data 8 bytes: a range of 1 that no block reaches by itself; the
// bar still ends full.
TEST(DownloadImages, CodeAndDataEndWithTheBarFull) {
    Rig rig(Chip("KT470xP"));
    Load(rig.session().codeImage, 0x1000, Pattern(8));
    Load(rig.session().dataImage, 0x8000, Pattern(8, 9));
    const auto result = DownloadImages(rig.session(), rig.report, rig.chip(),
                                       {.code = true, .data = true}, {}, rig.hooks);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(rig.report.log(), "Code OK!  Data OK!  \r\n");
    // The range is (8 + 8) / 16 = 1, but the data block starts at 8 / 16 = 0, so only the closing
    // call brings the position to 1.
    EXPECT_EQ(rig.range, 1u);
    EXPECT_EQ(rig.positions.back(), 1u);
}

// A 1 MiB image: the range needs more than 16 bits and the bar reaches it.
TEST(DownloadImages, OneMebibyteUsesA32BitRange) {
    auto config = Chip("KT470xP");
    config.flashSizeCode = 7;  // 1 MiB of flash
    Rig rig(config);
    const Bytes image = Pattern(image::FirmwareImage::kCapacity);
    Load(rig.session().codeImage, 0, image);
    // This image covers the flash from 0 to its end, so an information block at 0xFFEC would lie
    // inside it. With the address at 0 the flash must hold the image unchanged.
    rig.sim.connected.addresses.infoBlockAddress = 0;
    const auto result =
        DownloadImages(rig.session(), rig.report, rig.chip(), {.code = true}, {}, rig.hooks);
    EXPECT_TRUE(result.written);
    // 1048576 / 16 = 65536, one more than 16 bits can hold.
    EXPECT_EQ(rig.range, 65536u);
    EXPECT_EQ(rig.positions.back(), 65536u);
    EXPECT_EQ(rig.sim.chip.flash().bytes, image);
}

TEST(DownloadImages, AnUnusableImageIsNotSentAndStopsTheRest) {
    Rig rig(Chip("KT470xP"));
    Load(rig.session().codeImage, 0x1000, Pattern(100));
    Load(rig.session().dataImage, 0x8000, Pattern(100));
    struct Case {
        ImageKinds kinds;
        UnusableImages unusable;
        std::string log;
    };
    // An unusable image gets its fail word and ends the download: in the first row the good data
    // image is not tried after the code image. The last row marks the data image, because the
    // EEPROM contents come from it. Texts are compared exactly, including the full-width
    // exclamation mark in the data row.
    const Case cases[] = {
        {{.code = true, .data = true}, {.code = true}, "Code fail!  \r\n"},
        {{.code = false, .data = true}, {.data = true}, "Data fail！ \r\n"},
        {{.code = false, .data = false, .eeprom = true}, {.data = true}, "EEPROM fail!  \r\n"},
    };
    for (const auto& c : cases) {
        // Each row needs a new report because the log accumulates. The Rig is shared, so the frame
        // check after the loop covers all rows together.
        RecordingReport report;
        const auto result =
            DownloadImages(rig.session(), report, rig.chip(), c.kinds, c.unusable, rig.hooks);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.failure, WriteOutcome::NotSent);
        EXPECT_EQ(report.log(), c.log);
    }
    EXPECT_TRUE(rig.frames().empty());
}

// The second block's reply goes wrong in each way a reply can: the block is
// not written, the information block never goes out and no success word
// appears.
TEST(DownloadImages, ASecondBlockThatFailsEndsTheCodeImage) {
    using K = sim::Fault::Kind;
    struct Case {
        const char* name;
        sim::Fault::Kind kind;
        uint32_t value;
        WriteOutcome outcome;
        bool portOpen;
        const char* reason;  // after "Code fail!": the second block is at 0x10F0
    };
    // A missing or short reply fails the link, which closes the port and shows one box. A complete
    // reply with the wrong code or status is a refusal: the port stays open and no box appears.
    // The wrong code 0x28 is 0xD7 with its bits inverted.
    const Case cases[] = {
        {"timeout", K::Drop, 0, WriteOutcome::LinkFailed, false,
         "No reply to command 0xD7 (block write) within 2000 ms."},
        {"short", K::Short, 0, WriteOutcome::LinkFailed, false,
         "Reply to command 0xD7 (block write) cut short: 2 of 5 bytes."},
        {"wrong code", K::Corrupt, 0, WriteOutcome::Rejected, true,
         "The chip refused the block write at 0x000010F0: reply code 0x28, status 0x00."},
        {"failure status", K::Status, 0x01, WriteOutcome::Rejected, true,
         "The chip refused the block write at 0x000010F0: reply code 0xD7, status 0x01."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(Faulty(c.kind, 2, c.value));
        Load(rig.session().codeImage, 0x1000, Pattern(1000));
        Load(rig.session().dataImage, 0x8000, Pattern(16));
        const auto result = DownloadImages(rig.session(), rig.report, rig.chip(),
                                           {.code = true, .data = true}, {}, rig.hooks);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.failure, c.outcome);
        EXPECT_EQ(rig.report.log(), "Code fail!  \r\n");
        // The chip records the failed block's frame too, so two frames mean that the code image
        // stopped there and the data image was never started.
        EXPECT_EQ(rig.frames().size(), 2u);
        EXPECT_FALSE(rig.sim.chip.infoBlock());
        EXPECT_EQ(rig.session().link.isOpen(), c.portOpen);
        EXPECT_EQ(rig.report.boxes().size(), c.portOpen ? 0u : 1u);
        EXPECT_EQ(rig.report.reasons(), std::vector<std::string>{c.reason});
    }
}

// A reason comes after the image's result word and the line end, also where
// the link's failure was reported in the middle of the line.
TEST(DownloadImages, TheReasonFollowsTheResultLine) {
    // RecordingReport keeps reasons apart from the log, which hides their order. This variant
    // writes a reason into the log in brackets, so that one string shows both.
    struct Order : RecordingReport {
        void say(ReportLevel level, std::string_view text) override {
            if (level == ReportLevel::Reason)
                return RecordingReport::say(ReportLevel::Log, fmt::format("[{}]", text));
            RecordingReport::say(level, text);
        }
    };
    // Drop fails the link itself, while Status is a refusal over a working link. Both must produce
    // the same order.
    for (const auto kind : {sim::Fault::Kind::Drop, sim::Fault::Kind::Status}) {
        Rig rig(Faulty(kind, 1, 0x01));
        Order report;
        Load(rig.session().codeImage, 0x1000, Pattern(100));
        DownloadImages(rig.session(), report, rig.chip(), {.code = true}, {}, rig.hooks);
        const std::string log = report.log();
        // With position 0, rfind can match only at the start, so this is a prefix test.
        EXPECT_EQ(log.rfind("Code fail!  \r\n[", 0), 0u) << log;
        EXPECT_EQ(log.back(), ']') << log;
    }
}

TEST(DownloadImages, AStopRequestEndsBetweenBlocks) {
    Rig rig(Chip("KT470xP"));
    Load(rig.session().codeImage, 0x1000, Pattern(1000));
    // Turns true once the chip has two frames, so the third block is not sent and neither is the
    // information block.
    rig.hooks.stopRequested = [&rig] { return rig.frames().size() >= 2; };
    const auto result =
        DownloadImages(rig.session(), rig.report, rig.chip(), {.code = true}, {}, rig.hooks);
    EXPECT_EQ(result.failure, WriteOutcome::Cancelled);
    EXPECT_EQ(rig.report.log(), "Code fail!  \r\n");
    EXPECT_EQ(rig.frames().size(), 2u);
}

// EEPROM words go out as CMD_WRITE_WORD at masked addresses, continuing from
// the masked address across blocks; a chip without EEPROM gets nothing.
TEST(DownloadEeprom, SendsWordsAtMaskedAddresses) {
    struct Case {
        std::string chip;
        uint32_t size;
        std::vector<uint32_t> addresses;
    };
    // 244 bytes are 61 words. Word 60 opens the second block and must go to 0x0A00 + 240 = 0x0AF0
    // instead of starting again at 0x0A00.
    std::vector<uint32_t> twoBlocks(61);
    std::iota(twoBlocks.begin(), twoBlocks.end(), 0);
    for (auto& a : twoBlocks) a = 0x0A00 + 4 * a;
    const Case cases[] = {
        {"RV610W", 8, {0x0A00, 0x0A04}},
        {"RV610W", 244, twoBlocks},
        {"KT470xP", 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip + " " + std::to_string(c.size));
        Rig rig(Chip(c.chip));
        const Bytes image = Pattern(c.size);
        Load(rig.session().dataImage, 0x8A00, image);
        // A chip without EEPROM also yields Written, although no frame was sent.
        EXPECT_EQ(DownloadEepromImage(rig.session(), rig.report, rig.chip(), rig.hooks),
                  WriteOutcome::Written);
        // The bar ends at size / 16 on either kind of chip: 8 bytes give 0 and 244 give 15.
        EXPECT_EQ(rig.positions.back(), c.size / 16);
        const auto frames = rig.frames();
        ASSERT_EQ(frames.size(), c.addresses.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].command, CMD_WRITE_WORD);
            // One word goes out per frame, so frame i carries bytes 4i to 4i + 3 of the image.
            EXPECT_EQ(frames[i].payload,
                      Payload(c.addresses[i], std::span(image).subspan(4 * i, 4)));
        }
        if (!c.addresses.empty()) {
            EXPECT_EQ(rig.sim.chip.eeprom().bytes, image);
        }
    }
}

}  // namespace
}  // namespace vesk::boot
