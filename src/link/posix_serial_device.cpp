/*
 * Drives one serial port through a non-blocking descriptor. open() locks the node, stores the
 * descriptor in fd_ and sets a raw 8N1 line; the waits and transfers then load fd_ on every call.
 * Callers alternate waitReadable or waitWritable with readSome or writeSome, where 0 means nothing
 * moved and it is time to wait again. An eventfd is polled beside the port, so interrupt() ends a
 * wait and stays in force until the next open() drains it. Failures are stored in lastError_,
 * except that refused line settings during open() go to settingsError_ and leave the port open.
 */
#include "link/posix_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "link/termios2.h"

namespace vesk::link {

namespace {

// 0 means success to the callers, so a failure without an errno must not return it.
int LastErrno() { return errno != 0 ? errno : EIO; }

// A deadline already past becomes a zero timeout, which makes ppoll check once and return; a
// negative one would be refused with EINVAL. 1.5 s becomes 1 s and 500000000 ns.
timespec ToTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// c_cflag holds an output speed field and, shifted up, an input speed field. Both are cleared and
// then set to the value that makes the kernel take the rate as a plain number from c_ispeed and
// c_ospeed, so rates without a B constant, such as 250000, can be requested.
void ApplySpeed(termios2& t, uint32_t baud) {
    t.c_cflag &=
        ~(static_cast<tcflag_t>(CBAUD) | (static_cast<tcflag_t>(CBAUD) << kInputSpeedShift));
    t.c_cflag |= kBother | (kBother << kInputSpeedShift);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
}

}  // namespace

// `baud` is left unchanged on failure.
int ReadLineSpeed(int fd, uint32_t& baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return LastErrno();
    baud = t.c_ospeed;
    return 0;
}

int SetRawLine(int fd, uint32_t baud) {
    if (baud == 0) return EINVAL;  // speed 0 means "hang up" to a tty
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return LastErrno();
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // EXTPROC is left alone: a simulator on the other side of a pty relies on it.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL makes the tty ignore the carrier line, so an adapter that does not wire it neither
    // blocks nor hangs up; CREAD turns the receiver on.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1: a non-blocking read of an empty queue gives EAGAIN, so 0 means hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ApplySpeed(t, baud);
    if (::ioctl(fd, TCSETS2, &t) != 0) return LastErrno();
    return 0;
}

SerialInfoAccess IoctlSerialInfo() {
    return {[](int fd, serial_struct& info) {
                return ::ioctl(fd, TIOCGSERIAL, &info) == 0 ? 0 : LastErrno();
            },
            [](int fd, const serial_struct& info) {
                return ::ioctl(fd, TIOCSSERIAL, &info) == 0 ? 0 : LastErrno();
            }};
}

PosixSerialDevice::PosixSerialDevice(SerialInfoAccess serialInfo)
    : serialInfo_(std::move(serialInfo)) {
    // A failure leaves -1 here, which open() reports as EMFILE. The non-blocking flag lets open()
    // drain the counter without getting stuck.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// savedSerialInfo_ is filled only if this call switched the flag on, so it also tells
// restoreSerialFlags whether there is anything to undo. A port that already had the flag, or a
// driver that refuses the request, is left as it was.
void PosixSerialDevice::engageLowLatency(int fd) {
    savedSerialInfo_.reset();
    serial_struct info{};
    if (serialInfo_.get(fd, info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
    serial_struct low = info;
    low.flags |= ASYNC_LOW_LATENCY;
    if (serialInfo_.set(fd, low) == 0) savedSerialInfo_ = info;
}

void PosixSerialDevice::restoreSerialFlags(int fd) {
    if (!savedSerialInfo_) return;
    // Only the flag is ours to undo: whatever else changed meanwhile stays.
    serial_struct info{};
    if (serialInfo_.get(fd, info) == 0) {
        info.flags =
            (info.flags & ~ASYNC_LOW_LATENCY) | (savedSerialInfo_->flags & ASYNC_LOW_LATENCY);
        serialInfo_.set(fd, info);
    }
    savedSerialInfo_.reset();
}

PosixSerialDevice::~PosixSerialDevice() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Returns its argument so that an error path can store and return it in one step. The transfers
// negate it: EIO (5) comes back as -5. A later success does not clear the stored value.
int PosixSerialDevice::fail(int err) {
    lastError_.store(err);
    return err;
}

int PosixSerialDevice::open(const std::string& path, uint32_t baud) {
    close();
    settingsError_.store(0);
    if (wakeFd_ < 0) return fail(EMFILE);
    // Forget an interrupt() aimed at the previous port.
    uint64_t pending = 0;
    // The first read takes the whole counter and resets it to 0; the next one fails with EAGAIN
    // and ends the loop.
    while (::read(wakeFd_, &pending, sizeof pending) > 0) {
    }

    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal, whose hang-up would signal this process.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(LastErrno());
    // TIOCEXCL alone does not stop root; the flock does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = LastErrno();
        ::close(fd);
        return fail(err);
    }
    ::ioctl(fd, TIOCEXCL);  // fails on non-ttys only; the settings step reports those
    engageLowLatency(fd);
    // A pty has no modem lines: asking for them is refused with ENOTTY.
    int lines = 0;
    modemLines_.store(::ioctl(fd, TIOCMGET, &lines) == 0);
    // From here on the other methods see the port as open, so the lock must already be held. The
    // line settings come afterwards because their failure does not undo the open.
    fd_.store(fd);
    int err = SetRawLine(fd, baud);
    if (err != 0) settingsError_.store(err);
    return 0;
}

void PosixSerialDevice::close() {
    // The exchange hands the descriptor to one caller, so a second close() finds -1 and does not
    // close a number that may have been reused. Flags and exclusive mode are undone while the
    // descriptor is still valid; closing it also releases the flock.
    int fd = fd_.exchange(-1);
    if (fd < 0) return;
    restoreSerialFlags(fd);
    // A pty whose other side stays open keeps its tty alive; leave it openable.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool PosixSerialDevice::isOpen() const { return fd_.load() >= 0; }

SerialCapabilities PosixSerialDevice::capabilities() const {
    return {.modemLines = modemLines_.load(), .lineFormats = true};
}

int PosixSerialDevice::setBaud(uint32_t baud) {
    int fd = fd_.load();
    if (fd < 0) return fail(EBADF);
    // This sets the whole line, not the speed alone: a format chosen with setLineFormat goes back
    // to 8N1 and has to be set again after a change of speed.
    int err = SetRawLine(fd, baud);
    return err != 0 ? fail(err) : 0;
}

int PosixSerialDevice::setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    int fd = fd_.load();
    if (fd < 0) return fail(EBADF);
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return fail(LastErrno());
    // Indexed by data bits - 5, by parity code, by stop-bit code; 1.5 stop
    // bits has no termios form.
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Codes 0 to 4 are none, odd, even, mark and space; CMSPAR turns odd into mark and even into
    // space.
    static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                             PARENB | CMSPAR};
    // Must come before the table lookups, which it keeps in range. 7 data bits with parity 2 and
    // stop code 2 pass and pick CS7, PARENB and CSTOPB.
    if (dataBits < 5 || dataBits > 8 || parity > 4 || stopBits == 1 || stopBits > 2) {
        return fail(EINVAL);
    }
    const tcflag_t size = kSizes[dataBits - 5];
    const tcflag_t par = kParities[parity];
    const tcflag_t stop = stopBits == 2 ? CSTOPB : 0;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= size | par | stop;
    if (::ioctl(fd, TCSETS2, &t) != 0) return fail(LastErrno());
    return 0;
}

int PosixSerialDevice::setDtr(bool asserted) {
    int fd = fd_.load();
    if (fd < 0) return fail(EBADF);
    if (!modemLines_.load()) return fail(ENOTSUP);
    int bits = TIOCM_DTR;
    // These requests touch just the bits passed in, so RTS keeps its state.
    if (::ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0) return fail(LastErrno());
    return 0;
}

int PosixSerialDevice::purge(bool input, bool output) {
    int fd = fd_.load();
    if (fd < 0) return fail(EBADF);
    if (!input && !output) return 0;
    int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (::tcflush(fd, queue) != 0) return fail(LastErrno());
    return 0;
}

WaitResult PosixSerialDevice::wait(short events, Clock::time_point deadline) {
    int fd = fd_.load();
    if (fd < 0) {
        fail(EBADF);
        return WaitResult::Error;
    }
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline != Clock::time_point::max()) {
            // Worked out again on each pass, so a signal or an early wake-up does not lengthen the
            // wait. A deadline of max() keeps the null timeout, which blocks without limit.
            ts = ToTimespec(deadline - Clock::now());
            timeout = &ts;
        }
        int r = ::ppoll(fds, 2, timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(LastErrno());
            return WaitResult::Error;
        }
        // The interrupt is never consumed here: every waiter must see it.
        if (fds[1].revents & POLLIN) return WaitResult::Interrupted;
        short got = fds[0].revents;
        if (got & POLLNVAL) {
            fail(EBADF);
            return WaitResult::Error;
        }
        // Data still queued is delivered before the hang-up is reported.
        if (got & events) return WaitResult::Ready;
        if (got & (POLLHUP | POLLERR)) {
            fail(EIO);
            return WaitResult::HangUp;
        }
        if (r == 0 && Clock::now() >= deadline) return WaitResult::Timeout;
    }
}

WaitResult PosixSerialDevice::waitReadable(Clock::time_point deadline) {
    return wait(POLLIN, deadline);
}

WaitResult PosixSerialDevice::waitWritable(Clock::time_point deadline) {
    return wait(POLLOUT, deadline);
}

ssize_t PosixSerialDevice::readSome(uint8_t* buffer, size_t count) {
    int fd = fd_.load();
    if (fd < 0) return -fail(EBADF);
    // A zero-byte read would return 0, which the loop below takes for a hang-up.
    if (count == 0) return 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, count);
        if (n > 0) return n;
        if (n == 0) return -fail(EIO);  // end of file: the other side hung up
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -fail(LastErrno());
    }
}

ssize_t PosixSerialDevice::writeSome(const uint8_t* bytes, size_t count) {
    int fd = fd_.load();
    if (fd < 0) return -fail(EBADF);
    if (count == 0) return 0;
    for (;;) {
        ssize_t n = ::write(fd, bytes, count);
        // May be less than `count` when the output queue fills up; the caller sends the rest from
        // bytes + n.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -fail(LastErrno());
    }
}

void PosixSerialDevice::interrupt() {
    if (wakeFd_ < 0) return;
    // An eventfd takes 8-byte integers and adds them to its counter, so repeated interrupts merge
    // into one. The write fails with EAGAIN if the counter is full, and then the descriptor is
    // readable anyway.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

int PosixSerialDevice::lastError() const { return lastError_.load(); }

int PosixSerialDevice::settingsError() const { return settingsError_.load(); }

}  // namespace vesk::link
