/*
 * Pins the byte framing of the boot loader exchange in both directions: requests and replies are
 * built, reply lengths are looked up per command, and a byte stream is decoded again. A frame here
 * is 0xAA, the command, one length byte, the payload and 0x55, so it is four bytes longer than its
 * payload. Literal byte tables fix the encoding on its own. The decoder tests then feed BuildFrame
 * output one byte at a time, which checks both sides against each other.
 */
#include "boot/boot_frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vesk::boot {
namespace {

using Bytes = std::vector<uint8_t>;

struct EncodeCase {
    const char* name;
    uint8_t command;
    Bytes payload;
    Bytes expected;
};

class EncodeFrameTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeFrameTest, ProducesExactBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(BuildFrame(c.command, c.payload), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EncodeFrameTest,
    ::testing::Values(
        EncodeCase{"GetInfo", CMD_GET_INFO, {}, {0xAA, 0xA1, 0x00, 0x55}},
        EncodeCase{"Switch115200", CMD_SWITCH_115200, {0x00}, {0xAA, 0xA3, 0x01, 0x00, 0x55}},
        EncodeCase{"SetBaud460800",
                   CMD_SET_BAUD,
                   {0x05, 0x00, 0x08, 0x07, 0x00},
                   {0xAA, 0xAF, 0x05, 0x05, 0x00, 0x08, 0x07, 0x00, 0x55}},
        EncodeCase{"Erase", CMD_ERASE, {}, {0xAA, 0xD3, 0x00, 0x55}},
        EncodeCase{"Verify", CMD_VERIFY, {}, {0xAA, 0xD8, 0x00, 0x55}},
        EncodeCase{"Run", CMD_RUN, {}, {0xAA, 0xE3, 0x00, 0x55}},
        EncodeCase{"WriteWord",
                   CMD_WRITE_WORD,
                   {0x00, 0x10, 0, 0, 1, 2, 3, 4},
                   {0xAA, 0xAA, 0x08, 0x00, 0x10, 0, 0, 1, 2, 3, 4, 0x55}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeFrame, FullWriteBlockIs248Bytes) {
    Bytes payload(244);
    // The payload holds 0 to 243 with no value repeated, so a shifted, skipped or doubled byte in
    // the copy shows up in the comparison below.
    std::iota(payload.begin(), payload.end(), 0);
    const Bytes frame = BuildFrame(CMD_WRITE, payload);
    // 244 payload bytes plus the four framing bytes. The assert stops the test here because the
    // lines below index into the frame.
    ASSERT_EQ(frame.size(), 248u);
    EXPECT_EQ(frame[2], 244);
    EXPECT_EQ(frame.front(), 0xAA);
    EXPECT_EQ(frame.back(), 0x55);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 3));
}

// Lengths include the four framing bytes: 24 carries a 20-byte identity block, 7 carries three
// payload bytes and 5 a single status byte.
TEST(ReplyLength, PerCommand) {
    EXPECT_EQ(ReplyLength(CMD_GET_INFO), 24u);
    EXPECT_EQ(ReplyLength(CMD_VERIFY), 7u);
    for (uint8_t c : {CMD_SWITCH_115200, CMD_SET_BAUD, CMD_ERASE, CMD_ERASE_SECTOR, CMD_WRITE,
                      CMD_RUN, CMD_WRITE_WORD})
        EXPECT_EQ(ReplyLength(c), 5u) << int(c);
}

TEST(BuildReply, StatusRepliesHaveTheirCommandsLength) {
    EXPECT_EQ(BuildStatusReply(CMD_ERASE, 0), (Bytes{0xAA, 0xD3, 0x01, 0x00, 0x55}));
    EXPECT_EQ(BuildStatusReply(CMD_VERIFY, 0x06), (Bytes{0xAA, 0xD8, 0x03, 0x06, 0, 0, 0x55}));
    std::array<uint8_t, kIdentityBlockSize> id{};
    const char text[] = "KT470x_Boot_V1.0";
    // sizeof counts the terminating zero, so one is taken off and 16 characters are copied; the
    // rest of the block stays zero.
    std::copy(text, text + sizeof text - 1, id.begin());
    id[19] = 5;
    const Bytes reply = BuildIdentityReply(id);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(reply[1], CMD_GET_INFO);
    EXPECT_EQ(reply[3], 'K');
    // The payload starts at index 3, so byte 19 of the block lands at 3 + 19 = 22, just before the
    // end byte.
    EXPECT_EQ(reply[22], 5);
    EXPECT_EQ(reply[23], 0x55);
}

TEST(FrameDecoder, SkipsNoiseAndDecodesBackToBackFrames) {
    FrameDecoder decoder;
    Bytes stream{0x7E, 0x13};
    for (auto& f : {BuildFrame(CMD_ERASE), BuildFrame(CMD_SET_BAUD, Bytes{5, 0, 0xC2, 1, 0})})
        stream.insert(stream.end(), f.begin(), f.end());
    std::vector<Frame> frames;
    for (uint8_t b : stream)
        if (auto f = decoder.push(b)) frames.push_back(*f);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, CMD_ERASE);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(frames[1].command, CMD_SET_BAUD);
    // The rate follows a leading byte, hence index 1: C2 01 sits above a zero low byte, giving
    // 0x0001C200 = 115200.
    EXPECT_EQ(GetLe32(&frames[1].payload[1]), 115200u);
    EXPECT_TRUE(decoder.idle());
}

TEST(FrameDecoder, DropsFrameWithBadEndByte) {
    FrameDecoder decoder;
    Bytes bad{0xAA, CMD_ERASE, 0x00, 0x54};
    for (uint8_t b : bad) EXPECT_FALSE(decoder.push(b));
    EXPECT_EQ(decoder.droppedFrames(), 1u);
    Bytes good = BuildFrame(CMD_RUN);
    std::optional<Frame> last;
    // Each push overwrites the result, so the frame survives only if it is delivered on the very
    // last byte. It also shows that the decoder recovers right after a dropped frame.
    for (uint8_t b : good) last = decoder.push(b);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->command, CMD_RUN);
}

TEST(Le32, RoundTrips) {
    uint8_t buf[4];
    // 2000000 is 0x001E8480, stored low byte first.
    PutLe32(buf, 2000000);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 0x84);
    EXPECT_EQ(buf[2], 0x1E);
    EXPECT_EQ(buf[3], 0x00);
    EXPECT_EQ(GetLe32(buf), 2000000u);
}

}  // namespace
}  // namespace vesk::boot
