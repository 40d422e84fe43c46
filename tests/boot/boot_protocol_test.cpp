#include "boot/boot_protocol.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "recording_report.h"
#include "sim_session.h"

namespace vesk::boot {
namespace {

using testing::Chip;
using testing::RecordingReport;
using testing::SimSession;
using Bytes = std::vector<uint8_t>;

// A synced KT470xP boot loader on an open port.
class ExchangeTest : public ::testing::Test {
protected:
    explicit ExchangeTest(sim::ChipConfig config = Chip("KT470xP")) : sim_(std::move(config)) {
        EXPECT_EQ(link().Open("sim", 115200), 0);
        EXPECT_TRUE(link().Write(SYNC_PROBE.data(), 2).ok);
        uint8_t answer[2] = {};
        EXPECT_TRUE(link().Read(answer, 2, 200).ok);
    }
    link::SerialLink& link() { return sim_.session.link; }
    Session& session() { return sim_.session; }

    SimSession sim_;
    RecordingReport report_;
};

TEST_F(ExchangeTest, SendsTheFrameAndReadsTheReplyLength) {
    const uint8_t payload[] = {0x05, 0x00, 0x08, 0x07, 0x00};
    const auto reply = SendFrame(session(), report_, RequestFor(CMD_SET_BAUD, payload));
    ASSERT_TRUE(reply);
    const auto frames = sim_.chip.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, CMD_SET_BAUD);
    EXPECT_EQ(frames[0].payload, Bytes(std::begin(payload), std::end(payload)));
    EXPECT_EQ(BuildFrame(CMD_SET_BAUD, payload),
              Bytes(session().ctx.txFrame.begin(), session().ctx.txFrame.begin() + 9));
    EXPECT_EQ(Bytes(reply->bytes.begin(), reply->bytes.end()), BuildStatusReply(CMD_SET_BAUD, 0));
    EXPECT_TRUE(ReplyAccepts(*reply, CMD_SET_BAUD));
    EXPECT_TRUE(report_.boxes().empty());
}

TEST_F(ExchangeTest, GetInfoReadsTheIdentityAndClearsStaleValues) {
    session().ctx.bootIdentity = "stale";
    ASSERT_TRUE(GetInfo(session(), report_));
    EXPECT_EQ(session().ctx.bootIdentity, "KT470xP_Boot_V1.0");
    EXPECT_EQ(session().ctx.familyWord, "KT470xP");
}

// Answers to earlier probes that arrived after their read wait lead the
// identity reply; they are skipped, not taken as its first bytes.
TEST_F(ExchangeTest, GetInfoSkipsLateSyncAnswers) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(link().Write(SYNC_PROBE.data(), 2).ok);
    ASSERT_TRUE(GetInfo(session(), report_));
    EXPECT_EQ(session().ctx.bootIdentity, "KT470xP_Boot_V1.0");
    EXPECT_EQ(session().ctx.rxBuffer[23], 0x55);
    // Nothing is left queued for the next exchange.
    const auto erase = SendFrame(session(), report_, RequestFor(CMD_ERASE));
    ASSERT_TRUE(erase);
    EXPECT_TRUE(ReplyAccepts(*erase, CMD_ERASE));
    // A reply is its own: the next exchange reads into the same buffer.
    ASSERT_TRUE(GetInfo(session(), report_));
    EXPECT_EQ(erase->bytes, BuildStatusReply(CMD_ERASE, 0));
}

TEST_F(ExchangeTest, RefusesALengthTheLengthByteCannotCarry) {
    std::vector<uint8_t> big(300, 0x11);
    EXPECT_FALSE(SendFrame(session(), report_, RequestFor(CMD_WRITE, big)));
    EXPECT_FALSE(SendFrame(session(), report_, RequestFor(CMD_WRITE, std::span(big).first(256))));
    EXPECT_TRUE(SendFrame(session(), report_, RequestFor(CMD_WRITE, std::span(big).first(255))));
    EXPECT_EQ(sim_.chip.frames().size(), 1u);
    EXPECT_TRUE(link().isOpen());
}

// Two threads exchanging at once on a line with real byte timing: each
// exchange must have the line and the context's buffers to itself from frame
// out to reply in (the tsan build reports any overlap on the buffers).
TEST(Exchange, ConcurrentExchangesNeverInterleave) {
    SimSession sim(Chip("KT470xP"), {.paced = true, .path = {}});
    RecordingReport report;
    auto& link = sim.session.link;
    ASSERT_EQ(link.Open("sim", 115200), 0);
    ASSERT_TRUE(link.Write(SYNC_PROBE.data(), 2).ok);
    uint8_t answer[2] = {};
    ASSERT_TRUE(link.Read(answer, 2, 200).ok);

    constexpr int kPerThread = 40;
    std::vector<int> failures(2, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                const uint8_t cmd = t == 0 ? CMD_ERASE : CMD_GET_INFO;
                for (int i = 0; i < kPerThread && link.isOpen(); ++i)
                    if (!SendFrame(sim.session, report, RequestFor(cmd))) ++failures[t];
            });
    }
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
    EXPECT_EQ(sim.chip.counters().badFrames, 0u);
    EXPECT_EQ(sim.chip.frames().size(), 2u * kPerThread);
    EXPECT_TRUE(report.boxes().empty());
}

struct FailureCase {
    const char* name;
    sim::Fault fault;
    uint8_t command;
    const char* reason;  // after the box: the command and what became of its reply
};

class ExchangeFailureTest : public ExchangeTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    ExchangeFailureTest()
        : ExchangeTest([] {
              auto config = Chip("KT470xP");
              config.faults = {GetParam().fault};
              return config;
          }()) {}
};

// A lost or cut-short reply is a failed exchange: box, port closed, false.
TEST_P(ExchangeFailureTest, ShowsTheBoxAndClosesThePort) {
    const auto& c = GetParam();
    EXPECT_FALSE(SendFrame(session(), report_, {c.command, {}, /*readWaitMs=*/50}));
    EXPECT_EQ(report_.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_FALSE(link().isOpen());
    EXPECT_EQ(report_.log(), "");
    EXPECT_EQ(report_.reasons(), std::vector<std::string>{c.reason});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExchangeFailureTest,
    ::testing::Values(FailureCase{"NoReply",
                                  {sim::Fault::Kind::Drop, 1, 0},
                                  CMD_ERASE,
                                  "No reply to command 0xD3 (erase) within 50 ms."},
                      FailureCase{"ShortReply",
                                  {sim::Fault::Kind::Short, 1, 0},
                                  CMD_GET_INFO,
                                  "Reply to command 0xA1 (identity query) cut short: 12 of 24 "
                                  "bytes."},
                      FailureCase{"ShortVerify",
                                  {sim::Fault::Kind::Short, 1, 0},
                                  CMD_VERIFY,
                                  "Reply to command 0xD8 (verify) cut short: 3 of 7 bytes."}),
    [](const auto& info) { return std::string(info.param.name); });

// Verify makes the chip check the whole image: its reply may come after the
// usual wait has passed.
TEST(ReadWait, VerifyWaitsLongerThanTheUsualWait) {
    auto config = Chip("KT470xP");
    config.faults = {{sim::Fault::Kind::Delay, 1, 2300}, {sim::Fault::Kind::Delay, 2, 2300}};
    SimSession sim(config, {.paced = true, .path = {}});
    RecordingReport report;
    ASSERT_EQ(sim.session.link.Open("sim", 115200), 0);
    ASSERT_TRUE(sim.session.link.Write(SYNC_PROBE.data(), 2).ok);
    uint8_t answer[2] = {};
    ASSERT_TRUE(sim.session.link.Read(answer, 2, 200).ok);
    EXPECT_EQ(ReplyWaitMs(CMD_VERIFY), kVerifyReadTimeoutMs);
    EXPECT_TRUE(SendFrame(sim.session, report, RequestFor(CMD_VERIFY)));
    EXPECT_FALSE(SendFrame(sim.session, report, RequestFor(CMD_ERASE)));
    EXPECT_EQ(report.boxes().size(), 1u);
}

TEST(Busy, OneHolderAndARefusalLine) {
    SimSession sim(Chip("KT470x"));
    RecordingReport report;
    EXPECT_TRUE(CheckNotBusy(sim.session, report));
    {
        BusyScope first(sim.session);
        ASSERT_TRUE(first);
        BusyScope second(sim.session);
        EXPECT_FALSE(second);
        EXPECT_FALSE(CheckNotBusy(sim.session, report));
        EXPECT_EQ(report.log(), msg::kBusyRefused);
    }
    EXPECT_TRUE(CheckNotBusy(sim.session, report));
    EXPECT_FALSE(sim.session.connection.held());
}

// A hold handed on keeps the connection until its new owner lets it go.
TEST(Busy, AMovedHoldIsReleasedOnce) {
    SimSession sim(Chip("KT470x"));
    BusyScope first(sim.session);
    BusyScope moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(sim.session.connection.held());
    first.release();
    EXPECT_TRUE(sim.session.connection.held());
    moved.release();
    EXPECT_FALSE(sim.session.connection.held());
    EXPECT_TRUE(BusyScope(sim.session));
}

}  // namespace
}  // namespace vesk::boot
