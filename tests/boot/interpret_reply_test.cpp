/*
 * Checks how a boot loader's reply becomes log text, identity data and a yes-or-no answer, without
 * a link or a simulated chip. Parameterised suites feed built reply frames to InterpretReply or
 * ReplyAccepts, and the InterpretReply tests use a new BootContext and report per row, so rows
 * cannot affect each other. InterpretReply supplies the wording and for some commands ignores the
 * status, while VerifyPassed and ReplyAccepts give the strict verdicts. The last test covers the
 * sending side: what a request carries and how long it waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "recording_report.h"

namespace vesk::boot {
namespace {

using testing::RecordingReport;
using Bytes = std::vector<uint8_t>;

// Wraps the bytes as they are, without a length check, so short and empty replies reach the tested
// code unchanged.
Reply View(const Bytes& bytes) { return Reply{bytes}; }

// The log text is compared exactly, so trailing spaces and line ends in a row matter.
struct ReplyCase {
    const char* name;
    Bytes reply;
    std::string log;
    int verifyPassed;  // -1: not a verify reply
};

class InterpretReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// A reply must lead to exactly one show and no box, even when it adds no text to the log.
TEST_P(InterpretReplyTest, AppendsExactTextAndShows) {
    const auto& c = GetParam();
    BootContext ctx;
    RecordingReport report;
    InterpretReply(ctx, View(c.reply), report);
    EXPECT_EQ(report.log(), c.log);
    EXPECT_EQ(report.shows(), 1);
    EXPECT_TRUE(report.boxes().empty());
    // In rows marked -1 VerifyPassed must be false even when the status is 0, since the reply
    // belongs to another command.
    if (c.verifyPassed >= 0)
        EXPECT_EQ(VerifyPassed(View(c.reply)), c.verifyPassed == 1);
    else
        EXPECT_FALSE(VerifyPassed(View(c.reply)));
    // The reply is read, not copied into the exchange's buffers.
    EXPECT_TRUE(
        std::all_of(ctx.rxBuffer.begin(), ctx.rxBuffer.end(), [](uint8_t b) { return b == 0; }));
}

const std::string kOk(msg::kReplyOk);
const std::string kFail(msg::kVerifyFail);
const std::string kLen(msg::kCodeLengthAllOnes);

// In a verify status, 0x02 and 0x04 each add a line, and 0x06 adds both in that order. Status 0x01
// adds no text and still is not a pass, so an empty log says nothing about success. Erase and
// write replies print OK whatever their status. Row names become test names, for which GoogleTest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, InterpretReplyTest,
    ::testing::Values(
        ReplyCase{"VerifyStatus0", BuildStatusReply(CMD_VERIFY, 0x00), "OK! \r\n", 1},
        ReplyCase{"VerifyStatus02", BuildStatusReply(CMD_VERIFY, 0x02), "Fail! \r\n", 0},
        ReplyCase{"VerifyStatus04", BuildStatusReply(CMD_VERIFY, 0x04),
                  "Error,Code Length =0xffffffff !\r\n", 0},
        ReplyCase{"VerifyStatus06", BuildStatusReply(CMD_VERIFY, 0x06),
                  "Fail! \r\nError,Code Length =0xffffffff !\r\n", 0},
        ReplyCase{"VerifyStatus01", BuildStatusReply(CMD_VERIFY, 0x01), "", 0},
        ReplyCase{"EraseIgnoresStatus", BuildStatusReply(CMD_ERASE, 0x01), "OK! \r\n", -1},
        ReplyCase{"WriteIgnoresStatus", BuildStatusReply(CMD_WRITE, 0x7F), "OK! \r\n", -1},
        ReplyCase{
            "RunStatus0", BuildStatusReply(CMD_RUN, 0x00),
            "OK! \r\n    App is running! \r\n(Please Reconnect if want to download again!)\r\n",
            -1},
        ReplyCase{"RunStatus1", BuildStatusReply(CMD_RUN, 0x01), "    App Run Error \r\n", -1},
        ReplyCase{"AckA2", BuildStatusReply(0xA2, 0x00), "", -1},
        ReplyCase{"UnknownCommandE7", BuildStatusReply(0xE7, 0x00), "Unknown Command \r\n", -1},
        ReplyCase{"CodeA0", BuildStatusReply(0xA0, 0x00), "Unknown Response! \r\n", -1},
        ReplyCase{"CodeE8", BuildStatusReply(0xE8, 0x00), "Unknown Response! \r\n", -1},
        ReplyCase{"SetBaudNotOurs", BuildStatusReply(CMD_SET_BAUD, 0x00), "Unknown Response! \r\n",
                  -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected identity is printable text, whereas the input text may hold raw control bytes.
struct IdentityCase {
    const char* name;
    std::string text;  // written from byte 3 on, at most 20 bytes
    uint8_t byte22;
    std::string identity;
    std::string family;
    uint8_t flashCode;
    std::vector<std::string> boxes;
};

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTest, ReadsIdentityFamilyAndFlashCode) {
    const auto& c = GetParam();
    // Starts zeroed, so a text shorter than the block is followed by zero bytes, which must not
    // appear in the identity.
    std::array<uint8_t, kIdentityBlockSize> block{};
    std::copy_n(c.text.begin(), std::min(c.text.size(), block.size()), block.begin());
    // The last byte of the block is reply byte 22 (3 + 19) and holds the flash code. A text of 20
    // bytes fills the block, so its own last byte serves as the code and must not be overwritten.
    if (c.text.size() < kIdentityBlockSize) block.back() = c.byte22;
    BootContext ctx;
    const Bytes reply = BuildIdentityReply(block);
    RecordingReport report;
    InterpretReply(ctx, View(reply), report);
    EXPECT_EQ(ctx.bootIdentity, c.identity);
    EXPECT_EQ(ctx.familyWord, c.family);
    EXPECT_EQ(ctx.flashSizeCode, c.flashCode);
    EXPECT_EQ(report.boxes(), c.boxes);
    EXPECT_EQ(report.log(), "");
    EXPECT_EQ(report.shows(), 1);
}

// The family is the text before the first underscore, or empty without one, with RV6108 mapped to
// RV6107. For the exact family KT470x the flash code becomes 3 whatever the byte says, so 0x0F
// brings no box, while KT470xP keeps its 4. Codes up to 11 pass silently; 12 and 0xFF are stored
// as they are but bring up a box. In the 20-character row the final 0x05 is both the flash code
// and part of the identity.
INSTANTIATE_TEST_SUITE_P(
    Identities, IdentityTest,
    ::testing::Values(
        IdentityCase{"Plain", "KT470xP_Boot_V1.0", 4, "KT470xP_Boot_V1.0", "KT470xP", 4, {}},
        IdentityCase{
            "Rv6108MeansRv6107", "RV6108_Boot_V1.0", 0, "RV6108_Boot_V1.0", "RV6107", 0, {}},
        IdentityCase{"Kt470xFlashCodeIsThree",
                     "KT470x_Boot_V1.0",
                     0x05,
                     "KT470x_Boot_V1.0",
                     "KT470x",
                     3,
                     {}},
        IdentityCase{"Kt470xBadCodeOverridden",
                     "KT470x_Boot_V1.0",
                     0x0F,
                     "KT470x_Boot_V1.0",
                     "KT470x",
                     3,
                     {}},
        IdentityCase{"NoUnderscore", "BOOTLOADER", 2, "BOOTLOADER", "", 2, {}},
        // A control character arrives as text, like any byte that is not text.
        IdentityCase{"TwentyChars",
                     "ABCDEFGHIJ_KLMNOPQR\x05",
                     0,
                     "ABCDEFGHIJ_KLMNOPQR\\x05",
                     "ABCDEFGHIJ",
                     5,
                     {}},
        IdentityCase{
            "FlashCode11", "KT470xS_Boot_V1.0", 11, "KT470xS_Boot_V1.0", "KT470xS", 11, {}},
        IdentityCase{"FlashCode12",
                     "KT470xS_Boot_V1.0",
                     12,
                     "KT470xS_Boot_V1.0",
                     "KT470xS",
                     12,
                     {"NVR中 Flash size 参数错误，=0x0c , 后续CRC check时会失败"}},
        IdentityCase{"FlashCodeFF",
                     "RV610W_Boot_V1.0",
                     0xFF,
                     "RV610W_Boot_V1.0",
                     "RV610W",
                     0xFF,
                     {"NVR中 Flash size 参数错误，=0xff , 后续CRC check时会失败"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceptCase {
    const char* name;
    Bytes reply;
    uint8_t command;
    bool accepted;
};

class ReplyAcceptsTest : public ::testing::TestWithParam<AcceptCase> {};

// Start byte, end byte, length, command and status must all be right. Each failing row except the
// empty one spoils a single condition, so dropping one check makes one row fail.
TEST_P(ReplyAcceptsTest, OnlyAWholeReplyOfTheCommandWithStatusZero) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplyAccepts(View(c.reply), c.command), c.accepted);
}

// Takes the bytes by value, so the shared reply stays intact. The index must lie within the
// vector, as it is not checked.
Bytes With(Bytes bytes, size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

// A good five-byte reply, with its start byte at index 0 and its end byte at index 4, from which
// the spoiled rows are made.
const Bytes kEraseOk = BuildStatusReply(CMD_ERASE, 0x00);

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyAcceptsTest,
    ::testing::Values(
        AcceptCase{"Accepted", kEraseOk, CMD_ERASE, true},
        AcceptCase{"VerifyLength", BuildStatusReply(CMD_VERIFY, 0), CMD_VERIFY, true},
        AcceptCase{"OtherCommand", kEraseOk, CMD_RUN, false},
        AcceptCase{"FailureStatus", BuildStatusReply(CMD_ERASE, 0x01), CMD_ERASE, false},
        AcceptCase{"BadStartByte", With(kEraseOk, 0, 0x00), CMD_ERASE, false},
        AcceptCase{"BadEndByte", With(kEraseOk, 4, 0x00), CMD_ERASE, false},
        AcceptCase{"Short", Bytes(kEraseOk.begin(), kEraseOk.end() - 1), CMD_ERASE, false},
        AcceptCase{"Empty", Bytes{}, CMD_ERASE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestFor, CarriesCommandPayloadAndTheCommandsWait) {
    const uint8_t payload[] = {0x05, 0x00, 0x08, 0x07, 0x00};
    const Request baud = RequestFor(CMD_SET_BAUD, payload);
    EXPECT_EQ(baud.command, CMD_SET_BAUD);
    EXPECT_EQ(Bytes(baud.payload.begin(), baud.payload.end()), Bytes(payload, payload + 5));
    EXPECT_EQ(baud.readWaitMs, kExchangeReadTimeoutMs);
    // Verify has a read wait of its own, and a request can be made without a payload.
    EXPECT_EQ(RequestFor(CMD_VERIFY).readWaitMs, kVerifyReadTimeoutMs);
}

}  // namespace
}  // namespace vesk::boot
