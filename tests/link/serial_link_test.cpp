/*
 * Runs the link's reads, writes, opens and closes against a real pty, with the test playing the
 * chip on the master side; one test swaps in a scripted device to produce errors a pty can't give.
 * A typical test opens the link on the pty's path, moves bytes or unplugs, then checks the
 * transfer's result together with the exact list of diagnostic lines. Those lists are compared
 * whole, so an extra or missing line fails the test as much as a wrong one. Where both ends must
 * act at once, the chip or the transfer runs on a second thread, which is joined before the values
 * it wrote are read.
 */
#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "link/posix_serial_device.h"
#include "pty_fixture.h"
#include "scripted_serial_device.h"

namespace vesk::link::test {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Builds an expected diagnostic line from the same pattern and errno constant the test names, so
// no errno value is written out by hand. The format must hold exactly one int conversion, and text
// past 63 characters would be cut off.
std::string line(const char* format, int err) {
    char text[64];
    std::snprintf(text, sizeof text, format, err);
    return text;
}

class SerialLinkTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_EQ needs that. A failure here ends only this helper, and the
    // calling test carries on with its next line.
    void open(SerialLink& link, ChipPty& pty, uint32_t baud = 115200) {
        ASSERT_EQ(link.Open(pty.path(), baud), 0);
    }

    // The order of these members matters: the link is given the sink, which its mutex makes
    // uncopyable, so the sink must be built first and destroyed last. The link also goes before
    // the chip, so the pty is still there while the link shuts down.
    CapturingSink sink;
    ChipPty chip;
    SerialLink link{std::make_unique<PosixSerialDevice>(), sink};
};

// ---- reads -----------------------------------------------------------------

class ReadTimeoutTest : public SerialLinkTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReadTimeoutTest, NoByteFailsJustAfterTheLimitAndKeepsThePortOpen) {
    const uint32_t limit = GetParam();
    open(link, chip);
    uint8_t buffer[4] = {};
    auto start = Clock::now();
    const Transfer read = link.Read(buffer, sizeof buffer, limit);
    EXPECT_FALSE(read.ok);
    const uint32_t got = read.bytes;
    auto elapsed = since(start);
    // The lower bound catches a read that gives up early, and the upper one leaves 1500 ms for a
    // busy machine. With a limit of 250 the read must take from 250 up to 1750 ms; with 0 only the
    // upper bound says anything.
    EXPECT_GE(elapsed, milliseconds(limit));
    EXPECT_LT(elapsed, milliseconds(limit + 1500));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(sink.lines(), Lines{"Read timeout\n"});
    EXPECT_TRUE(link.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Limits, ReadTimeoutTest, ::testing::Values(0u, 6u, 250u));

TEST_F(SerialLinkTest, AtZeroLimitOnlyAReadCompleteAtOnceSucceeds) {
    open(link, chip);
    // The bytes must be queued before the read starts, since a limit of 0 leaves no time for them
    // to arrive.
    chip.sendAndSettle({1, 2, 3});
    uint8_t buffer[3] = {};
    EXPECT_TRUE(link.Read(buffer, 3, 0).ok);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));

    chip.sendAndSettle({4, 5});
    uint8_t more[3] = {};
    EXPECT_FALSE(link.Read(more, 3, 0).ok);  // two of three: still pending
    // One line for two reads: the complete read logged nothing.
    EXPECT_EQ(sink.lines(), Lines{"Read timeout\n"});
}

struct BurstCase {
    const char* name;
    std::vector<Bytes> bursts;  // sent 100 ms apart
    uint32_t request;
    uint32_t expectCount;
    // Chooses the timing check: true when the read can end only because the line went quiet, false
    // when the requested count ends it.
    bool endsBySilence;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw contents.
void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class ReadEndTest : public SerialLinkTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(ReadEndTest, EndsOnCountOrAfterSilenceWithTheExactCount) {
    const BurstCase& c = GetParam();
    open(link, chip);
    // Two bytes longer than the request and filled with a marker, so a write past the returned
    // count shows up, even one past the request itself.
    Bytes buffer(c.request + 2, 0xCC);
    uint32_t got = 0;
    Clock::time_point lastSend;
    // The bursts come from another thread because the read has to be under way while they arrive.
    // The 100 ms gaps stay well under the 300 ms checked below, so a gap must not end the read.
    std::thread chipSide([&] {
        for (size_t i = 0; i < c.bursts.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(milliseconds(100));
            lastSend = Clock::now();  // before the bytes can reach the host
            chip.send(c.bursts[i]);
        }
    });
    const Transfer read = link.Read(buffer.data(), c.request, 2000);
    // Taken before the join, so waiting for the thread doesn't count as read time. The join must
    // come before lastSend is used, because the other thread writes it.
    const auto end = Clock::now();
    chipSide.join();

    EXPECT_TRUE(read.ok);
    got = read.bytes;
    EXPECT_EQ(got, c.expectCount);
    Bytes sent;
    for (const Bytes& b : c.bursts) sent.insert(sent.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), sent);
    // The rest of the buffer keeps what it held.
    for (size_t i = got; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCC) << i;
    // For SilenceCountsFromLastByte the bursts leave at about 0, 100 and 200 ms, so the read may
    // not end before about 500 ms. A silence timer started at the first byte would end near 300
    // ms, only 100 ms after the last burst, and fail here.
    if (c.endsBySilence) {
        EXPECT_GT(end - lastSend, milliseconds(300));
    } else {
        EXPECT_LT(end - lastSend, milliseconds(300));
    }
    EXPECT_TRUE(sink.lines().empty());
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEndTest,
    ::testing::Values(BurstCase{"FullCount", {{1, 2, 3, 4}}, 4, 4, false},
                      BurstCase{"CountAcrossBursts", {{1, 2}, {3, 4}}, 4, 4, false},
                      BurstCase{"ShortAfterSilence", {{1, 2, 3}}, 10, 3, true},
                      BurstCase{"SilenceCountsFromLastByte", {{1, 2}, {3, 4}, {5}}, 64, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One of two bytes is there, but the 6 ms limit runs out long before the silence that would end
// the read as a short success, so it must fail as a timeout.
TEST_F(SerialLinkTest, OverallLimitWinsOverAnUnfinishedReply) {
    open(link, chip);
    chip.sendAndSettle({0xAA});
    uint8_t buffer[2] = {};
    EXPECT_FALSE(link.Read(buffer, 2, 6).ok);
    EXPECT_EQ(sink.lines(), Lines{"Read timeout\n"});
}

TEST_F(SerialLinkTest, HangUpFailsAPendingReadAndLaterWrites) {
    open(link, chip);
    std::thread unplug([&] {
        std::this_thread::sleep_for(milliseconds(50));
        chip.hangUp();
    });
    uint8_t buffer[2] = {};
    // The read's own limit is 20 s, so ending within 10 s shows that the hang-up ended it and not
    // the clock.
    auto start = Clock::now();
    EXPECT_FALSE(link.Read(buffer, 2, 20000).ok);
    EXPECT_LT(since(start), milliseconds(10000));
    unplug.join();
    const uint8_t probe[2] = {0x7E, 0x7E};
    EXPECT_FALSE(link.Write(probe, 2).ok);
    EXPECT_EQ(sink.lines(), (Lines{line("Read error %d\n", EIO), line("Write error %d\n", EIO)}));
    EXPECT_TRUE(link.isOpen());  // the link never closes on a failed transfer
}

// A device call that fails carries the system's own number of its error to
// the transfer; a transfer the close interrupted carries none.
TEST(SerialLinkSystemError, AFailedDeviceCallCarriesTheSystemsOwnNumber) {
    class Unplugged : public test_support::ScriptedSerialDevice {
    public:
        // Nothing is fed to the script, so the first wait for input already reports the hang-up.
        Unplugged() : ScriptedSerialDevice(AtEnd::HangUp) {}
        // The number only has to be recognisable and not 0. The scripted device's lastError()
        // stays 0, so the EIO expected below can't have come from there.
        unsigned long lastSystemError() const override { return 1167; }
    };
    CapturingSink sink;
    SerialLink unplugged(std::make_unique<Unplugged>(), sink);
    ASSERT_EQ(unplugged.Open("COM5", 115200), 0);
    uint8_t buffer[2] = {};
    const Transfer lost = unplugged.Read(buffer, 2, 1000);
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.error, EIO);
    EXPECT_EQ(lost.systemError, 1167u);

    // Still inherits the nonzero lastSystemError(), so the 0 expected below proves that an
    // interrupted transfer doesn't pick up the device's number. The override may be private
    // because it is called through the base class.
    class Closing : public Unplugged {
        link::WaitResult waitReadable(link::Clock::time_point) override {
            return link::WaitResult::Interrupted;
        }
    };
    SerialLink closing(std::make_unique<Closing>(), sink);
    ASSERT_EQ(closing.Open("COM5", 115200), 0);
    const Transfer ended = closing.Read(buffer, 2, 1000);
    EXPECT_EQ(ended.error, ECANCELED);
    EXPECT_EQ(ended.systemError, 0u);
}

// ---- writes ----------------------------------------------------------------

TEST_F(SerialLinkTest, WriteLoopsOverPartialWritesUntilEveryByteIsOut) {
    open(link, chip);
    Bytes data(256 * 1024);  // far more than a pty buffers
    // The i / 251 term breaks the repeat that i * 7 alone would have every 256 bytes: index 0
    // gives 0, while index 256 gives 1792 + 1, which is 1 as a byte. Blocks that were swapped or
    // sent twice therefore show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    Bytes received;
    // The chip has to drain the pty while the write runs, or the write would stall once the buffer
    // is full. receive() gives up after two quiet seconds, so the join still returns if the write
    // fails early.
    std::thread chipSide([&] { received = chip.receive(data.size()); });
    EXPECT_TRUE(link.Write(data.data(), static_cast<uint32_t>(data.size())).ok);
    chipSide.join();
    EXPECT_EQ(received, data);
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(SerialLinkTest, WriteThatCannotFinishFailsWithWriteTimeout) {
    open(link, chip);
    Bytes data(256 * 1024, 0x55);  // nobody reads: the pty fills up
    auto start = Clock::now();
    EXPECT_FALSE(link.Write(data.data(), static_cast<uint32_t>(data.size())).ok);
    auto elapsed = since(start);
    // The caller passes no limit to Write; the link's own must be at least 5 s, which makes this
    // test slow by nature.
    EXPECT_GE(elapsed, milliseconds(5000));
    EXPECT_LT(elapsed, milliseconds(15000));
    EXPECT_EQ(sink.lines(), Lines{"Write timeout\n"});
    EXPECT_TRUE(link.isOpen());
}

// ---- closed port -----------------------------------------------------------

TEST_F(SerialLinkTest, TransfersOnAClosedPortFailAtOnce) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    // Starts at a value other than 0, so the check below sees a count that the read really
    // returned.
    uint32_t got = 7;
    // Covers a port that was never opened and one opened and then closed; both must give the same
    // errors. Each round has its own sink, so the lines don't add up.
    for (bool everOpened : {false, true}) {
        SCOPED_TRACE(everOpened);
        CapturingSink local;
        SerialLink closed(std::make_unique<PosixSerialDevice>(), local);
        if (everOpened) {
            ASSERT_EQ(closed.Open(chip.path(), 115200), 0);
            closed.ClosePort();
        }
        auto start = Clock::now();
        EXPECT_FALSE(closed.Write(buffer, 4).ok);
        const Transfer read = closed.Read(buffer, 4, 5000);
        EXPECT_FALSE(read.ok);
        got = read.bytes;
        EXPECT_FALSE(closed.SetDtr(false));
        // Well under the 5000 ms given to the read, so a closed port must be noticed without
        // waiting.
        EXPECT_LT(since(start), milliseconds(1000));
        EXPECT_EQ(got, 0u);
        EXPECT_FALSE(closed.isOpen());
        // SetDtr fails too but adds no line of its own.
        EXPECT_EQ(local.lines(),
                  (Lines{line("Write error %d\n", EBADF), line("Read error %d\n", EBADF)}));
    }
}

// ---- open ------------------------------------------------------------------

TEST_F(SerialLinkTest, SecondOpenOfAHeldPortFailsAndClosesThePortItHad) {
    ChipPty other;
    open(link, chip);
    CapturingSink secondSink;
    SerialLink second(std::make_unique<PosixSerialDevice>(), secondSink);
    ASSERT_EQ(second.Open(other.path(), 115200), 0);

    // The failed open must also give up the port that was held before. The second link is still
    // alive when the third opens that port, so its destructor can't be what released it.
    EXPECT_NE(second.Open(chip.path(), 115200), 0);
    EXPECT_EQ(secondSink.lines(), Lines{line("Open SerialPort error %d\n", EWOULDBLOCK)});
    EXPECT_FALSE(second.isOpen());
    // The port it held before is free again.
    SerialLink third(std::make_unique<PosixSerialDevice>(), sink);
    EXPECT_EQ(third.Open(other.path(), 115200), 0);
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(SerialLinkTest, OpenOfAMissingPortReportsTheErrno) {
    EXPECT_NE(link.Open("/dev/vesk-no-such-port", 115200), 0);
    EXPECT_EQ(sink.lines(), Lines{line("Open SerialPort error %d\n", ENOENT)});
    EXPECT_FALSE(link.isOpen());
}

TEST_F(SerialLinkTest, OpenTwiceClosesTheFirstPort) {
    ChipPty other;
    open(link, chip);
    open(link, other);
    SerialLink third(std::make_unique<PosixSerialDevice>(), sink);
    // Succeeds only if the link let go of its first port, since a port held by another link can't
    // be opened.
    EXPECT_EQ(third.Open(chip.path(), 115200), 0);

    other.send({0x42});
    uint8_t byte = 0;
    EXPECT_TRUE(link.Read(&byte, 1, 2000).ok);
    EXPECT_EQ(byte, 0x42);
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(SerialLinkTest, OpenPurgesWhatArrivedBefore) {
    chip.sendAndSettle({9, 9, 9});
    open(link, chip);
    uint8_t buffer[3] = {};
    // Asks for exactly the three bytes sent before the open, so a missing purge would make this
    // read succeed instead of timing out.
    EXPECT_FALSE(link.Read(buffer, 3, 100).ok);
    EXPECT_EQ(sink.lines(), Lines{"Read timeout\n"});

    chip.send({1, 2});
    const Transfer read = link.Read(buffer, 2, 2000);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(Bytes(buffer, buffer + read.bytes), (Bytes{1, 2}));
}

class BaudTest : public SerialLinkTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BaudTest, AnyBaudIsSetThroughTermios2) {
    open(link, chip, GetParam());
    uint32_t speed = 0;
    // Reads the speed through the chip's own descriptor. Both descriptors belong to the same
    // terminal, so this shows what the link really set and not what it remembers.
    ASSERT_EQ(ReadLineSpeed(chip.slaveFd(), speed), 0);
    EXPECT_EQ(speed, GetParam());
    EXPECT_EQ(link.device().setBaud(38400), 0);
    ASSERT_EQ(ReadLineSpeed(chip.slaveFd(), speed), 0);
    EXPECT_EQ(speed, 38400u);
    // A pty says it has no modem lines and refuses DTR; the link's pulse on
    // it is no error.
    EXPECT_FALSE(link.device().capabilities().modemLines);
    // The device reports the refusal, while the link's SetDtr treats it as success and logs
    // nothing.
    EXPECT_EQ(link.device().setDtr(true), ENOTSUP);
    EXPECT_TRUE(link.SetDtr(true));
    EXPECT_TRUE(sink.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Bauds, BaudTest,
                         ::testing::Values(9600u, 38400u, 115200u, 256000u, 512000u, 921600u,
                                           1000000u, 2000000u, 250001u));

TEST_F(SerialLinkTest, RefusedSettingsStillOpenAndNameTheBaud) {
    // Must be a writable array, because mkstemp replaces the X characters in place. The result is
    // a plain file, which opens but answers terminal calls with ENOTTY.
    char path[] = "/tmp/vesk-link-test-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(link.Open(path, 115200), 0);
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(sink.lines(),
              Lines{"Set SerialPort 115200 baud error " + std::to_string(ENOTTY) + "\n"});
    link.ClosePort();
    ::unlink(path);
}

struct FormatCase {
    // Codes as the cases use them: parity 1 is odd and 2 is even; stopBits 0 is one stop bit, 1 is
    // one and a half and 2 is two.
    uint8_t dataBits, parity, stopBits;
    bool refused;
};

TEST_F(SerialLinkTest, CharacterFormatsOtherThan8N1AreSetOrNamedAsRefused) {
    const FormatCase cases[] = {
        {7, 2, 2, false},  // 7E2
        {8, 1, 0, false},  // 8O1
        {8, 0, 1, true},   // 1.5 stop bits: no termios form
        {9, 0, 0, true},  {8, 5, 0, true},
    };
    for (const FormatCase& c : cases) {
        CapturingSink local;
        // Destroyed at the end of each round, which frees the port for the next case; a link still
        // holding it would make that open fail. The fixture's own link stays closed for the same
        // reason.
        SerialLink other(std::make_unique<PosixSerialDevice>(), local);
        EXPECT_EQ(other.Open(chip.path(), 57600, c.dataBits, c.parity, c.stopBits), 0);
        EXPECT_TRUE(other.isOpen());
        const Lines expected =
            c.refused ? Lines{"Set SerialPort 57600 baud error " + std::to_string(EINVAL) + "\n"}
                      : Lines{};
        EXPECT_EQ(local.lines(), expected) << int(c.dataBits) << int(c.parity) << int(c.stopBits);
    }
}

// ---- closing under a busy worker -------------------------------------------

enum class Blocked { Read, Write };

class CloseUnderTransferTest : public ::testing::TestWithParam<Blocked> {};

TEST_P(CloseUnderTransferTest, WakesTheTransferWhichFailsCleanly) {
    ChipPty chip;
    CapturingSink sink;
    auto device = std::make_unique<AnnouncingDevice>();
    // The future must be taken before the device is moved into the link, as the test has no handle
    // on it afterwards.
    auto waiting =
        GetParam() == Blocked::Read ? device->readWaitStarted() : device->writeWaitStarted();
    SerialLink link(std::move(device), sink);
    ASSERT_EQ(link.Open(chip.path(), 115200), 0);

    Bytes data(256 * 1024, 0x33);  // more than the pty takes, so the write waits
    // Stays empty until the transfer returns, which tells a transfer that failed from one that
    // never finished.
    std::optional<bool> result;
    std::thread worker([&] {
        result = GetParam() == Blocked::Read
                     ? link.Read(data.data(), 4, 20000).ok
                     : link.Write(data.data(), static_cast<uint32_t>(data.size())).ok;
    });
    // Closing any earlier could reach the link before the transfer began, which would test the
    // closed-port error instead. The device announces just before it waits, so the close must work
    // even if it lands right at the start of the wait.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto start = Clock::now();
    link.ClosePort();
    EXPECT_LT(since(start), milliseconds(3000));  // far below either time-out
    worker.join();

    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_FALSE(link.isOpen());
    const char* format = GetParam() == Blocked::Read ? "Read error %d\n" : "Write error %d\n";
    EXPECT_EQ(sink.lines(), Lines{line(format, ECANCELED)});
    // The port is usable again at once.
    EXPECT_EQ(link.Open(chip.path(), 115200), 0);
    // Sent after the reopening, since an open purges older input. The read also shows that the
    // interruption from the close doesn't linger: it would otherwise fail at once.
    chip.send({7});
    uint8_t byte = 0;
    EXPECT_TRUE(link.Read(&byte, 1, 20000).ok);
    EXPECT_EQ(byte, 7);
}

INSTANTIATE_TEST_SUITE_P(Transfers, CloseUnderTransferTest,
                         ::testing::Values(Blocked::Read, Blocked::Write), [](const auto& info) {
                             return info.param == Blocked::Read ? "Read" : "Write";
                         });

}  // namespace
}  // namespace vesk::link::test
