/*
 * Drives a SimDevice through the calls a serial link makes on a real port and checks what a
 * simulated chip sends back. Each test builds a ChipSim first and hands it to the device, so the
 * chip outlives the device that talks to it. The usual path is open, probe, then framed commands,
 * with ReadFor collecting the replies; waits return a WaitResult, so silence, an interrupt and a
 * lost device can be told apart.
 */
#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk::sim {
namespace {

using link::Clock;
using link::WaitResult;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr Bytes::value_type kProbe[] = {0x7E, 0x7E};

// Reads what arrives within `wait`.
Bytes ReadFor(SimDevice& dev, Clock::duration wait, size_t want = 64) {
    Bytes got;
    const auto deadline = Clock::now() + wait;
    // One deadline covers the whole loop, so slow pieces cannot stretch the wait. A read may take
    // up to 64 bytes whatever `want` is, so surplus bytes that have already arrived show up in the
    // callers' exact comparisons.
    while (got.size() < want && dev.waitReadable(deadline) == WaitResult::Ready) {
        uint8_t buf[64];
        const ssize_t n = dev.readSome(buf, sizeof buf);
        // Zero is a hang-up and a negative value an error; either must stop here, as a negative
        // `n` would give insert a reversed range.
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

TEST(SimDevice, SyncAtTheChipsBaudOnly) {
    ChipSim chip({.chipType = "RV6107"});
    SimDevice dev(chip);
    ASSERT_EQ(dev.open("/dev/anything", 115200), 0);
    ASSERT_EQ(dev.writeSome(kProbe, 2), 2);
    EXPECT_EQ(dev.waitReadable(Clock::now() + 20ms), WaitResult::Timeout);
    ASSERT_EQ(dev.setBaud(38400), 0);
    ASSERT_EQ(dev.writeSome(kProbe, 2), 2);
    EXPECT_EQ(ReadFor(dev, 1s, 2), Bytes({0xAA, 0xBB}));
}

TEST(SimDevice, OnlyTheNamedPathOpens) {
    ChipSim chip({.chipType = "KT470x"});
    SimDevice dev(chip, {.paced = false, .path = "sim0"});
    // open reports failure as a positive errno, while readSome and writeSome negate it because
    // their positive results are byte counts.
    EXPECT_EQ(dev.open("sim1", 115200), ENOENT);
    EXPECT_FALSE(dev.isOpen());
    EXPECT_EQ(dev.open("sim0", 115200), 0);
    EXPECT_TRUE(dev.isOpen());
    EXPECT_EQ(dev.readSome(nullptr, 0), 0);
    dev.close();
    uint8_t b;
    EXPECT_EQ(dev.readSome(&b, 1), -EBADF);
}

TEST(SimDevice, DtrPulseResetsTheChip) {
    ChipSim chip({.chipType = "KT470x", .needsReset = true});
    SimDevice dev(chip);
    ASSERT_EQ(dev.open("sim", 115200), 0);
    EXPECT_TRUE(dev.dtrAsserted());  // as a real port comes up; the chip is not reset by it
    dev.writeSome(kProbe, 2);
    EXPECT_EQ(dev.waitReadable(Clock::now() + 20ms), WaitResult::Timeout);
    dev.setDtr(true);
    dev.setDtr(false);
    // DTR was already up from the open, so the count of 1 comes from this one drop.
    EXPECT_EQ(chip.dtrPulses(), 1u);
    dev.writeSome(kProbe, 2);
    EXPECT_EQ(ReadFor(dev, 1s, 2), Bytes({0xAA, 0xBB}));
}

TEST(SimDevice, PurgeDropsWhatArrived) {
    ChipSim chip({.chipType = "KT470x"});
    SimDevice dev(chip);
    ASSERT_EQ(dev.open("sim", 115200), 0);
    dev.writeSome(kProbe, 2);
    dev.purge(true, true);
    // The same probe is answered in the other tests, so silence here is the purge's doing.
    EXPECT_EQ(dev.waitReadable(Clock::now() + 20ms), WaitResult::Timeout);
}

TEST(SimDevice, InterruptWakesAWaiterUntilTheNextOpen) {
    ChipSim chip({.chipType = "KT470x"});
    SimDevice dev(chip);
    ASSERT_EQ(dev.open("sim", 115200), 0);
    WaitResult result = WaitResult::Ready;
    std::thread waiter([&] { result = dev.waitReadable(Clock::now() + 30s); });
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    dev.interrupt();
    waiter.join();
    EXPECT_EQ(result, WaitResult::Interrupted);
    // Far below the waiter's 30 s deadline, so the interrupt must have ended the wait. `result` is
    // read only after the join, which keeps the two threads from racing on it.
    EXPECT_LT(Clock::now() - start, 5s);
    // The interrupt stays in force after waking the waiter, even for a wait whose deadline is
    // already due; only the next open clears it.
    EXPECT_EQ(dev.waitWritable(Clock::now()), WaitResult::Interrupted);
    ASSERT_EQ(dev.open("sim", 115200), 0);
    EXPECT_EQ(dev.waitReadable(Clock::now() + 1ms), WaitResult::Timeout);
}

TEST(SimDevice, UnplugHangsUp) {
    ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::Unplug, 0, 3}}});
    SimDevice dev(chip);
    ASSERT_EQ(dev.open("sim", 115200), 0);
    dev.writeSome(kProbe, 2);
    EXPECT_EQ(ReadFor(dev, 1s, 2), Bytes({0xAA, 0xBB}));
    const uint8_t frame[] = {0xAA, 0xD3, 0x00, 0x55};
    // The write that sets off the unplug still reports all 4 bytes; the loss shows in the calls
    // after it.
    EXPECT_EQ(dev.writeSome(frame, 4), 4);
    EXPECT_EQ(dev.waitReadable(Clock::now() + 1s), WaitResult::HangUp);
    EXPECT_EQ(dev.waitWritable(Clock::now() + 1s), WaitResult::HangUp);
    uint8_t b;
    EXPECT_EQ(dev.readSome(&b, 1), 0);
    EXPECT_EQ(dev.writeSome(frame, 4), -EIO);
    dev.close();
    EXPECT_EQ(dev.open("sim", 115200), ENOENT);
}

TEST(SimDevice, PacedRepliesTakeTheirWireTimeAndDelay) {
    // 24 bytes of GET_INFO at 9600 baud take 25 ms; the delay fault adds 150 ms.
    ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::Delay, 1, 150}}});
    SimDevice dev(chip, {.paced = true, .path = ""});
    ASSERT_EQ(dev.open("sim", 115200), 0);
    dev.writeSome(kProbe, 2);
    ASSERT_EQ(ReadFor(dev, 1s, 2), Bytes({0xAA, 0xBB}));
    const uint8_t frame[] = {0xAA, 0xA1, 0x00, 0x55};
    const auto start = Clock::now();
    dev.writeSome(frame, 4);
    EXPECT_EQ(dev.waitReadable(Clock::now() + 100ms), WaitResult::Timeout);  // still delayed
    EXPECT_EQ(ReadFor(dev, 5s, 24).size(), 24u);
    // `start` is taken before the write, so the full 150 ms delay falls inside the measured time.
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(SimDevice, ReplyAtTheOldRateIsLostWhenTheHostSwitchedEarly) {
    ChipSim chip({.chipType = "KT470x"});
    SimDevice dev(chip, {.paced = true, .path = ""});
    ASSERT_EQ(dev.open("sim", 9600), 0);
    dev.setBaud(115200);
    dev.writeSome(kProbe, 2);
    ASSERT_EQ(ReadFor(dev, 1s, 2), Bytes({0xAA, 0xBB}));
    // The last four data bytes, 00 08 07 00, are little-endian 0x00070800 = 460800, the rate the
    // host moves to below.
    const uint8_t setBaud[] = {0xAA, 0xAF, 0x05, 0x05, 0x00, 0x08, 0x07, 0x00, 0x55};
    dev.writeSome(setBaud, sizeof setBaud);
    dev.setBaud(460800);  // before the reply could arrive
    EXPECT_EQ(ReadFor(dev, 50ms), Bytes{});
    const uint8_t erase[] = {0xAA, 0xD3, 0x00, 0x55};
    dev.writeSome(erase, sizeof erase);
    // An answer at 460800 proves the chip did switch: only its reply to the rate change was lost.
    EXPECT_EQ(ReadFor(dev, 1s, 5), Bytes({0xAA, 0xD3, 0x01, 0x00, 0x55}));
}

TEST(SimDevice, ConcurrentWritersAndReadersStayConsistent) {
    ChipSim chip({.chipType = "KT470x"});
    SimDevice dev(chip, {.paced = true, .path = ""});
    ASSERT_EQ(dev.open("sim", 115200), 0);
    dev.writeSome(kProbe, 2);
    ASSERT_EQ(ReadFor(dev, 1s, 2).size(), 2u);
    constexpr int kFrames = 200;
    const uint8_t erase[] = {0xAA, 0xD3, 0x00, 0x55};
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i) dev.writeSome(erase, sizeof erase);
    });
    const Bytes got = ReadFor(dev, 10s, 5 * kFrames);
    // Joined before the assertion, since ASSERT_EQ returns on failure and destroying a joinable
    // thread ends the program.
    writer.join();
    ASSERT_EQ(got.size(), 5u * kFrames);
    // Each reply is 5 bytes with the command at offset 1, so 200 frames give 1000 bytes, and a
    // lost or interleaved byte would shift the 0xD3 out of place.
    for (size_t i = 0; i < got.size(); i += 5) EXPECT_EQ(got[i + 1], 0xD3);
}

}  // namespace
}  // namespace vesk::sim
