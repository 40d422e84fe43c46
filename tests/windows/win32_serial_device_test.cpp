// The Windows backend, run under Wine. The port tests talk to an echoing peer
// on a pty that the test command maps as a COM port (VESK_TEST_PORT); without
// that variable they are skipped.
#include "link/win32_serial_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "link/serial_link.h"
#include "link/windows_api.h"

namespace vesk::link::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Builds the diagnostic a test expects, so `format` must take exactly one int. Text beyond 63
// characters would be cut off.
std::string line(const char* format, int err) {
    char text[64];
    std::snprintf(text, sizeof text, format, err);
    return text;
}

// Wine lets a second handle open a COM port that one already holds.
bool UnderWine() {
    // ntdll is loaded in every Windows process, so the handle needs no release; only Wine's copy
    // exports this function.
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Keeps the diagnostics a link reports. The lock is needed because a transfer may run on a worker
// thread while the test's own thread holds the sink.
class CapturingSink final : public DiagnosticSink {
public:
    void diagnostic(std::string_view text) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    // Returns a copy made under the lock, so a later diagnostic cannot change what the caller is
    // comparing.
    Lines lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    Lines lines_;
};

// A Win32SerialDevice that tells when a transfer has started to wait.
class AnnouncingDevice final : public SerialDevice {
public:
    // A promise gives out its future only once, so call each of these at most once, and before the
    // device is moved into a link.
    std::future<void> readWaitStarted() { return readWait_.get_future(); }
    std::future<void> writeWaitStarted() { return writeWait_.get_future(); }

    int open(const std::string& path, uint32_t baud) override { return inner_.open(path, baud); }
    void close() override { inner_.close(); }
    SerialCapabilities capabilities() const override { return inner_.capabilities(); }
    int setBaud(uint32_t baud) override { return inner_.setBaud(baud); }
    int setDtr(bool asserted) override { return inner_.setDtr(asserted); }
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override {
        return inner_.setLineFormat(dataBits, parity, stopBits);
    }
    int purge(bool input, bool output) override { return inner_.purge(input, output); }
    WaitResult waitReadable(Clock::time_point deadline) override {
        // A transfer may wait several times, and a second set_value() would throw. The signal goes
        // out just before the inner wait begins, so whoever receives it may act a moment before
        // the thread really blocks.
        std::call_once(readOnce_, [this] { readWait_.set_value(); });
        return inner_.waitReadable(deadline);
    }
    WaitResult waitWritable(Clock::time_point deadline) override {
        std::call_once(writeOnce_, [this] { writeWait_.set_value(); });
        return inner_.waitWritable(deadline);
    }
    ssize_t readSome(uint8_t* buffer, size_t count) override {
        return inner_.readSome(buffer, count);
    }
    ssize_t writeSome(const uint8_t* bytes, size_t count) override {
        return inner_.writeSome(bytes, count);
    }
    void interrupt() override { inner_.interrupt(); }
    int lastError() const override { return inner_.lastError(); }
    int settingsError() const override { return inner_.settingsError(); }

private:
    Win32SerialDevice inner_;
    std::promise<void> readWait_, writeWait_;
    std::once_flag readOnce_, writeOnce_;
};

// ---- error codes -----------------------------------------------------------

TEST(Win32ErrorTest, SystemCodesBecomeTheErrnoValuesOfThePosixBackend) {
    // Several system codes share one errno: a missing file and a missing path are both ENOENT, and
    // a port held elsewhere is EBUSY whether the system calls it access denied or a sharing
    // violation.
    const struct {
        DWORD win32;
        int err;
    } cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EBUSY},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_INVALID_HANDLE, EBADF},
        {ERROR_INVALID_PARAMETER, EINVAL},
        {ERROR_OPERATION_ABORTED, ECANCELED},
        {ERROR_GEN_FAILURE, EIO},
        {ERROR_BAD_COMMAND, EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrnoFromWin32(c.win32), c.err) << c.win32;
}

// ---- the port ---------------------------------------------------------------

class Win32PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("VESK_TEST_PORT");
        // An empty variable counts as unset. Skipping in SetUp keeps the test body from running,
        // so the tests can rely on `port` having a name.
        if (name == nullptr || *name == '\0') GTEST_SKIP() << "VESK_TEST_PORT names no port";
        port = name;
    }

    std::string port;
    CapturingSink sink;
};

TEST_F(Win32PortTest, OpensAtAnyOfferedBaudAndSaysAPtyHasNoModemLines) {
    for (uint32_t baud : {9600u, 115200u, 1000000u, 2000000u}) {
        Win32SerialDevice device;
        ASSERT_EQ(device.open(port, baud), 0) << baud;
        EXPECT_EQ(device.settingsError(), 0) << baud;
        // The pty refuses the DTR escape: no modem lines, and DTR is refused
        // rather than pretended.
        EXPECT_FALSE(device.capabilities().modemLines);
        EXPECT_EQ(device.setDtr(true), ENOTSUP);
        EXPECT_EQ(device.purge(true, true), 0);
        // Setting the rate the port already has must succeed too.
        EXPECT_EQ(device.setBaud(baud), 0);
    }
}

TEST_F(Win32PortTest, DevicePathAndPortNameOpenTheSamePort) {
    Win32SerialDevice device;
    EXPECT_EQ(device.open("\\\\.\\" + port, 115200), 0);
    EXPECT_TRUE(device.isOpen());
    device.close();
    EXPECT_FALSE(device.isOpen());
    // Reads return a byte count, so an error comes back negated, unlike the plain errno of open().
    // The null buffer is harmless only as long as a closed device is refused before the buffer is
    // touched.
    EXPECT_EQ(device.readSome(nullptr, 1), -EBADF);
}

TEST_F(Win32PortTest, ExchangeThroughTheLinkGetsTheEcho) {
    SerialLink link(std::make_unique<Win32SerialDevice>(), sink);
    ASSERT_EQ(link.Open(port, 115200), 0);
    Bytes out(600);  // more than one driver queue's worth of output
    // The product wraps at 256, so i = 37 gives 259, stored as 3. As 7 is odd, each run of 256
    // bytes holds every value once, and a lost, moved or translated byte shows in the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(link.Write(out.data(), static_cast<uint32_t>(out.size())).ok);
    Bytes in(out.size());
    uint32_t got = 0;
    const Transfer read = link.Read(in.data(), static_cast<uint32_t>(in.size()), 2000);
    got = read.bytes;
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(got, out.size());
    EXPECT_EQ(in, out);
    EXPECT_EQ(sink.lines(), Lines{});
}

TEST_F(Win32PortTest, AReplyCutShortBySilenceReportsItsExactCount) {
    SerialLink link(std::make_unique<Win32SerialDevice>(), sink);
    ASSERT_EQ(link.Open(port, 115200), 0);
    const Bytes out{1, 2, 3};
    ASSERT_TRUE(link.Write(out.data(), 3).ok);
    // The fill differs from the bytes sent, so in[3] shows whether the read wrote past its count.
    // Three of 16 bytes still make a successful read; only a read without any byte fails, as the
    // time-out test below shows.
    Bytes in(16, 0xEE);
    uint32_t got = 0;
    const Transfer read = link.Read(in.data(), static_cast<uint32_t>(in.size()), 2000);
    got = read.bytes;
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 3), out);
    EXPECT_EQ(in[3], 0xEE);
}

TEST_F(Win32PortTest, BytesThatArriveWhileAReadWaitsAreHandedOutThoughFewerThanAskedFor) {
    // A reader that asks for a reply's worth, for more, and for a large
    // buffer; the peer echoes only three bytes, after the wait has begun.
    for (const size_t asked : {size_t{2}, size_t{16}, size_t{64}, size_t{1000}}) {
        Win32SerialDevice device;
        ASSERT_EQ(device.open(port, 115200), 0);
        Bytes in(asked, 0xEE);
        // Nothing has been sent yet: readSome() does not wait, and reports an empty port as 0
        // rather than as an error.
        ASSERT_EQ(device.readSome(in.data(), asked), 0) << asked;
        const Bytes out{4, 5, 6};
        ASSERT_EQ(device.writeSome(out.data(), out.size()), 3) << asked;
        size_t got = 0;
        // One deadline covers all turns of the loop, so bytes that trickle in cannot stretch the
        // test beyond it.
        const auto deadline = Clock::now() + 5s;
        // Asked for 2, the loop stops at 2 and leaves the third byte unread; asked for 1000, it
        // stops at the 3 that exist. A wait that held out for the full 1000 would time out here.
        while (got < std::min(asked, out.size())) {
            ASSERT_EQ(device.waitReadable(deadline), WaitResult::Ready) << asked << " got " << got;
            const ssize_t n = device.readSome(in.data() + got, asked - got);
            ASSERT_GE(n, 0) << asked;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(Bytes(in.begin(), in.begin() + static_cast<long>(got)),
                  Bytes(out.begin(), out.begin() + static_cast<long>(got)))
            << asked;
    }
}

class Win32ReadTimeoutTest : public Win32PortTest,
                             public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Win32ReadTimeoutTest, NoByteFailsAfterTheLimitAndKeepsThePortOpen) {
    const uint32_t limit = GetParam();
    SerialLink link(std::make_unique<Win32SerialDevice>(), sink);
    ASSERT_EQ(link.Open(port, 115200), 0);
    uint8_t buffer[4] = {};
    uint32_t got = 99;
    const auto start = Clock::now();
    const Transfer read = link.Read(buffer, sizeof buffer, limit);
    got = read.bytes;
    EXPECT_FALSE(read.ok);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(limit));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(sink.lines(), Lines{"Read timeout\n"});
    // Silence is no fault of the port: the link reports it but stays open for the next attempt.
    EXPECT_TRUE(link.isOpen());
}

// With a limit of 0 the elapsed time proves nothing; that case checks that the read still fails
// with the same message.
INSTANTIATE_TEST_SUITE_P(Limits, Win32ReadTimeoutTest, ::testing::Values(0u, 6u, 250u));

TEST_F(Win32PortTest, InterruptWakesEveryWaitUntilTheNextOpen) {
    Win32SerialDevice device;
    ASSERT_EQ(device.open(port, 115200), 0);
    // A far deadline rather than none, so a wait that interrupt() misses ends
    // as a failure instead of hanging the program.
    auto waiting =
        std::async(std::launch::async, [&] { return device.waitReadable(Clock::now() + 20s); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // really waits
    device.interrupt();
    // Longer than the wait's own 20 seconds, so a missed interrupt shows up as the wrong result on
    // the next check.
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), WaitResult::Interrupted);
    // The interrupt stays in force: later waits return at once, even with a deadline that never
    // comes.
    EXPECT_EQ(device.waitReadable(Clock::time_point::max()), WaitResult::Interrupted);
    EXPECT_EQ(device.waitWritable(Clock::time_point::max()), WaitResult::Interrupted);

    // Opening again, without a close() in between, clears the interrupt. Nothing was sent, so the
    // wait must now run to its time-out.
    ASSERT_EQ(device.open(port, 115200), 0);
    EXPECT_EQ(device.waitReadable(Clock::now() + 20ms), WaitResult::Timeout);
}

TEST_F(Win32PortTest, SecondOpenOfAHeldPortIsBusyAndAMissingPortIsNotFound) {
    Win32SerialDevice first;
    ASSERT_EQ(first.open(port, 115200), 0);
    Win32SerialDevice second;
    if (!UnderWine()) {
        EXPECT_EQ(second.open(port, 115200), EBUSY);
        EXPECT_FALSE(second.isOpen());
    }
    // Relies on no port of this name existing on the machine. The failed open must leave the
    // device closed and its error readable afterwards.
    EXPECT_EQ(second.open("COM250", 115200), ENOENT);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.lastError(), ENOENT);
}

enum class Blocked { Read, Write };

class Win32CloseUnderTransferTest : public Win32PortTest,
                                    public ::testing::WithParamInterface<Blocked> {};

TEST_P(Win32CloseUnderTransferTest, WakesTheTransferWhichFailsCleanly) {
    auto device = std::make_unique<AnnouncingDevice>();
    // Taken before the move below, after which the link owns the device.
    auto waiting =
        GetParam() == Blocked::Read ? device->readWaitStarted() : device->writeWaitStarted();
    SerialLink link(std::move(device), sink);
    ASSERT_EQ(link.Open(port, 115200), 0);

    // More than the pty and the peer's echo take, so the write waits.
    Bytes data(256 * 1024, 0x33);
    std::optional<bool> result;
    std::thread worker([&] {
        result = GetParam() == Blocked::Read
                     ? link.Read(data.data(), 4, 20000).ok
                     : link.Write(data.data(), static_cast<uint32_t>(data.size())).ok;
    });
    // Closing earlier could reach the link before the transfer has begun, and the test would no
    // longer show that a waiting one is woken.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    link.ClosePort();
    // The join must precede the checks: it makes the worker's write to `result` visible here and
    // ensures its diagnostic has been recorded.
    worker.join();

    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_FALSE(link.isOpen());
    const char* format = GetParam() == Blocked::Read ? "Read error %d\n" : "Write error %d\n";
    // Exactly one line, carrying the cancellation's code: the close must not look like a time-out
    // or be reported twice.
    EXPECT_EQ(sink.lines(), Lines{line(format, ECANCELED)});
    // The port is usable again at once. The peer still echoes what reached it
    // of the abandoned write; our byte comes after that.
    ASSERT_EQ(link.Open(port, 115200), 0);
    // The abandoned data is all 0x33, so a 7 can only be this byte.
    const uint8_t seven = 7;
    ASSERT_TRUE(link.Write(&seven, 1).ok);
    Bytes in(64 * 1024);
    uint32_t got = 0;
    // Echoes of the old write may fill several reads, each ending in 0x33; the loop ends with the
    // read whose last byte is 7. Indexing got - 1 needs at least one byte, which is why a read
    // that is not ok stops the test first.
    do {
        const Transfer read = link.Read(in.data(), static_cast<uint32_t>(in.size()), 2000);
        got = read.bytes;
        ASSERT_TRUE(read.ok);
    } while (in[got - 1] != 7);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Win32CloseUnderTransferTest,
                         ::testing::Values(Blocked::Read, Blocked::Write), [](const auto& info) {
                             // Names the two cases by their transfer in the test list, where
                             // googletest would otherwise number them 0 and 1.
                             return info.param == Blocked::Read ? "Read" : "Write";
                         });

}  // namespace
}  // namespace vesk::link::test
