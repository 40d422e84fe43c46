#include "link/win32_serial_device.h"

#include "link/windows_api.h"
// timeapi.h needs the types of windows.h.
#include <timeapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::link {

struct Win32SerialDevice::Overlapped {
    OVERLAPPED ov{};
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Overlapped() = default;
    ~Overlapped() {
        if (event != nullptr) ::CloseHandle(event);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    // Every request starts from offset 0. The system clears the event when
    // the request begins, so no ResetEvent here (each is a wineserver round
    // trip under Wine). The event's low bit keeps a request that completes at
    // once from being posted to a completion port: the port has none, but
    // Wine asks its server about it on every such completion.
    OVERLAPPED* start() {
        ov = OVERLAPPED{};
        ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
        return &ov;
    }
};

namespace {

constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 512;
// One write hands the driver at most this much, about what a Linux tty
// buffers: a long transfer then waits for the line, bounded by the caller's
// deadline, instead of counting bytes as sent that are still queued.
constexpr size_t kWriteChunk = 4096;
// The receive request asks for the bytes the reader wants when they are a
// reply's worth; a reader that takes whatever comes in a large buffer gets
// one-byte requests, so nothing it is sent waits for a count to fill.
constexpr size_t kWholeReplyMaxBytes = 64;
// How long past the line time of the last write and of the wanted bytes a
// whole-reply request may wait before it is ended for what it holds; the chip's
// own work fits in it at block exchanges.
constexpr auto kReplyAllowance = std::chrono::milliseconds(10);
// A read of bytes the driver already holds ends within this, unless a purge
// took them first.
constexpr DWORD kQueueReadMs = 1000;

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// Milliseconds for a Win32 wait that must not end before `deadline`.
DWORD WaitMsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

std::string DevicePath(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0) return path;
    return "\\\\.\\" + path;
}

// Errors of a port whose adapter went away.
bool IsGone(DWORD err) {
    return err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_REMOVED || err == ERROR_GEN_FAILURE ||
           err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_NOT_READY ||
           err == ERROR_OPERATION_ABORTED || err == ERROR_ACCESS_DENIED;
}

}  // namespace

int ErrnoFromWin32(unsigned long win32Error) {
    switch (win32Error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EBUSY;  // another program holds the port
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_SUPPORTED:
            return ENOTSUP;
        case ERROR_OPERATION_ABORTED:
            return ECANCELED;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

Win32SerialDevice::Win32SerialDevice()
    : handle_(INVALID_HANDLE_VALUE),
      wakeEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      read_(new Overlapped),
      queue_(new Overlapped),
      write_(new Overlapped),
      received_(kWholeReplyMaxBytes) {}

Win32SerialDevice::~Win32SerialDevice() {
    close();
    delete read_;
    delete queue_;
    delete write_;
    if (wakeEvent_ != nullptr) ::CloseHandle(AsHandle(wakeEvent_));
}

int Win32SerialDevice::fail(unsigned long win32Error) {
    const int err = ErrnoFromWin32(win32Error != 0 ? win32Error : ERROR_GEN_FAILURE);
    lastWin32Error_.store(win32Error);
    lastError_.store(err);
    return err;
}

int Win32SerialDevice::open(const std::string& path, uint32_t baud) {
    close();
    settingsError_.store(0);
    if (wakeEvent_ == nullptr || read_->event == nullptr || queue_->event == nullptr ||
        write_->event == nullptr) {
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    // Forget an interrupt() aimed at the previous port.
    interrupted_.store(false);
    ::ResetEvent(AsHandle(wakeEvent_));

    // No sharing: a second open, here or in another program, is refused.
    HANDLE h = ::CreateFileA(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(::GetLastError());
    handle_.store(h);
    // The sync probe waits a few milliseconds per try: ask for 1 ms timer
    // resolution while a port is open instead of the default 15.6 ms.
    timerPeriodSet_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;

    writerLineFreeAt_.store(Clock::now());
    wanted_ = 1;
    if (int err = applyLine(baud); err != 0) settingsError_.store(err);
    ::SetupComm(h, kInputQueue, kOutputQueue);
    // No read time-outs: a read waits for all it asked for. The receive
    // request asks for a reply's worth (ended when overdue) or one byte, and
    // the queue reads ask for what is there; the link's own waits bound both.
    COMMTIMEOUTS timeouts{};
    ::SetCommTimeouts(h, &timeouts);
    ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    receivedAt_ = receivedEnd_ = 0;
    // DTR is off already (the DCB says so): clearing it tells whether the
    // driver has modem lines at all.
    const bool lines = ::EscapeCommFunction(h, CLRDTR) != 0;
    const DWORD dtrError = lines ? ERROR_SUCCESS : ::GetLastError();
    modemLines_.store(lines ||
                      (dtrError != ERROR_INVALID_PARAMETER && dtrError != ERROR_NOT_SUPPORTED));
    return 0;
}

int Win32SerialDevice::applyLine(uint32_t baud) {
    HANDLE h = AsHandle(handle_.load());
    if (baud == 0) return EINVAL;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        // A driver that cannot report its state (Wine on a pty left at a speed
        // it has no name for) still takes a whole new one.
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    // Raw bytes both ways, as on Linux: no handshake, no XON/XOFF, no
    // replaced or dropped characters, no abort on a line error.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(h, &dcb)) return fail(::GetLastError());
    baud_.store(baud);
    return 0;
}

Clock::duration Win32SerialDevice::lineTime(size_t bytes) const {
    const uint32_t baud = std::max<uint32_t>(baud_.load(), 300);
    return std::chrono::microseconds(bytes * 10'000'000ull / baud);
}

void Win32SerialDevice::close() {
    HANDLE h = AsHandle(handle_.exchange(INVALID_HANDLE_VALUE));
    if (h == INVALID_HANDLE_VALUE) return;
    // Requests still pending own our buffers until they end.
    ::CancelIoEx(h, nullptr);
    DWORD n = 0;
    if (writePending_) ::GetOverlappedResult(h, &write_->ov, &n, TRUE);
    if (readPending_) ::GetOverlappedResult(h, &read_->ov, &n, TRUE);
    writePending_ = false;
    readPending_ = false;
    receivedAt_ = receivedEnd_ = 0;
    ::CloseHandle(h);
    if (timerPeriodSet_) ::timeEndPeriod(1);
    timerPeriodSet_ = false;
}

bool Win32SerialDevice::isOpen() const { return handle_.load() != INVALID_HANDLE_VALUE; }

SerialCapabilities Win32SerialDevice::capabilities() const {
    return {.modemLines = modemLines_.load(), .lineFormats = true};
}

int Win32SerialDevice::setBaud(uint32_t baud) {
    if (!isOpen()) return fail(ERROR_INVALID_HANDLE);
    return applyLine(baud);
}

int Win32SerialDevice::setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    HANDLE h = AsHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    // The parity and stop-bit codes are the DCB's own (NOPARITY..SPACEPARITY,
    // ONESTOPBIT..TWOSTOPBITS).
    if (dataBits < 5 || dataBits > 8 || parity > SPACEPARITY || stopBits > TWOSTOPBITS) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return fail(::GetLastError());
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    if (!::SetCommState(h, &dcb)) return fail(::GetLastError());
    return 0;
}

int Win32SerialDevice::setDtr(bool asserted) {
    HANDLE h = AsHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    if (!modemLines_.load()) return fail(ERROR_NOT_SUPPORTED);
    if (!::EscapeCommFunction(h, asserted ? SETDTR : CLRDTR)) return fail(::GetLastError());
    return 0;
}

int Win32SerialDevice::purge(bool input, bool output) {
    HANDLE h = AsHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags == 0) return 0;
    if (!::PurgeComm(h, flags)) return fail(::GetLastError());
    if (input) {
        // The abort ends the receive request; what it had read is dropped
        // with the rest.
        DWORD n = 0;
        if (readPending_) {
            ::CancelIoEx(h, &read_->ov);
            ::GetOverlappedResult(h, &read_->ov, &n, TRUE);
        }
        readPending_ = false;
        receivedAt_ = receivedEnd_ = 0;
    }
    return 0;
}

WaitResult Win32SerialDevice::startRead() {
    HANDLE h = AsHandle(handle_.load());
    if (readPending_) return WaitResult::Timeout;
    receivedAt_ = receivedEnd_ = 0;
    const size_t want = wanted_;
    // A request for more than one byte brings a whole reply in one go, but
    // holds what it has until its count is full: it is ended for what it
    // holds once the reply is overdue (the line's time for the last write and
    // for the reply, plus the chip's work). One byte completes on arrival.
    wholeReplyDue_ = want > 1 ? std::max(Clock::now(), writerLineFreeAt_.load()) + lineTime(want) +
                                    kReplyAllowance
                              : Clock::time_point::max();
    DWORD n = 0;
    if (::ReadFile(h, received_.data(), static_cast<DWORD>(want), &n, read_->start())) {
        receivedEnd_ = n;
        return WaitResult::Ready;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_IO_PENDING) {
        readPending_ = true;
        return WaitResult::Timeout;
    }
    fail(err);
    return IsGone(err) ? WaitResult::HangUp : WaitResult::Error;
}

WaitResult Win32SerialDevice::endOverdueRead() {
    HANDLE h = AsHandle(handle_.load());
    ::CancelIoEx(h, &read_->ov);
    // The rest of this wait goes byte by byte.
    wanted_ = 1;
    return collectRead(true);
}

WaitResult Win32SerialDevice::collectRead(bool wait) {
    HANDLE h = AsHandle(handle_.load());
    DWORD n = 0;
    if (::GetOverlappedResult(h, &read_->ov, &n, wait ? TRUE : FALSE)) {
        readPending_ = false;
        receivedEnd_ = n;
        return WaitResult::Ready;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_IO_INCOMPLETE) return WaitResult::Timeout;
    readPending_ = false;
    // A purge ends the request early; what it had read is kept.
    if (err == ERROR_OPERATION_ABORTED) {
        receivedEnd_ = n;
        return WaitResult::Ready;
    }
    fail(err);
    return IsGone(err) ? WaitResult::HangUp : WaitResult::Error;
}

size_t Win32SerialDevice::takeReceived(uint8_t* buffer, size_t count) {
    const size_t n = std::min(count, receivedEnd_ - receivedAt_);
    std::memcpy(buffer, received_.data() + receivedAt_, n);
    receivedAt_ += n;
    return n;
}

WaitResult Win32SerialDevice::waitReadable(Clock::time_point deadline) {
    if (!isOpen()) {
        fail(ERROR_INVALID_HANDLE);
        return WaitResult::Error;
    }
    for (;;) {
        if (interrupted_.load()) return WaitResult::Interrupted;
        if (receivedAt_ < receivedEnd_) return WaitResult::Ready;
        if (!readPending_) {
            // A request that ends at once, with or without bytes, is looked
            // at again from the top.
            const WaitResult started = startRead();
            if (started == WaitResult::Ready) continue;
            if (started != WaitResult::Timeout) return started;
        }
        const bool overdueFirst = wholeReplyDue_ < deadline;
        const WaitResult w = waitForEvent(read_->event, overdueFirst ? wholeReplyDue_ : deadline);
        if (w == WaitResult::Timeout && overdueFirst) {
            // A short reply, or a long wait for the chip: take what came.
            if (const WaitResult ended = endOverdueRead();
                ended != WaitResult::Ready && ended != WaitResult::Timeout) {
                return ended;
            }
            continue;
        }
        if (w != WaitResult::Ready) return w;
        const WaitResult done = collectRead();
        if (done == WaitResult::Timeout) {
            // Wine can signal the event while the request is still pending.
            // Clear it, then look once more: a completion from here on sets
            // it again, so the next wait cannot miss it.
            ::ResetEvent(read_->event);
            if (const WaitResult again = collectRead();
                again != WaitResult::Timeout && again != WaitResult::Ready) {
                return again;
            }
            continue;
        }
        if (done != WaitResult::Ready) return done;
    }
}

WaitResult Win32SerialDevice::finishPendingWrite(bool wait) {
    HANDLE h = AsHandle(handle_.load());
    DWORD n = 0;
    if (::GetOverlappedResult(h, &write_->ov, &n, wait ? TRUE : FALSE)) {
        writePending_ = false;
        return WaitResult::Ready;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_IO_INCOMPLETE) return WaitResult::Timeout;
    writePending_ = false;
    // A purge on a write time-out aborts it: the caller has already given up.
    if (err == ERROR_OPERATION_ABORTED) return WaitResult::Ready;
    fail(err);
    return IsGone(err) ? WaitResult::HangUp : WaitResult::Error;
}

WaitResult Win32SerialDevice::waitWritable(Clock::time_point deadline) {
    if (!isOpen()) {
        fail(ERROR_INVALID_HANDLE);
        return WaitResult::Error;
    }
    for (;;) {
        if (interrupted_.load()) return WaitResult::Interrupted;
        if (!writePending_) return WaitResult::Ready;
        if (const WaitResult w = waitForEvent(write_->event, deadline); w != WaitResult::Ready) {
            return w;
        }
        const WaitResult done = finishPendingWrite(false);
        if (done != WaitResult::Timeout) return done;  // Timeout: not finished after all
    }
}

WaitResult Win32SerialDevice::waitForEvent(void* event, Clock::time_point deadline) {
    const HANDLE events[2] = {AsHandle(wakeEvent_), AsHandle(event)};
    for (;;) {
        const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, WaitMsUntil(deadline));
        if (r == WAIT_OBJECT_0) return WaitResult::Interrupted;
        if (r == WAIT_OBJECT_0 + 1) return WaitResult::Ready;
        if (r != WAIT_TIMEOUT) {
            fail(::GetLastError());
            return WaitResult::Error;
        }
        // Timer ticks can end the wait just short of the deadline: wait out
        // the rest.
        if (Clock::now() >= deadline) return WaitResult::Timeout;
    }
}

ssize_t Win32SerialDevice::readSome(uint8_t* buffer, size_t count) {
    HANDLE h = AsHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return -fail(ERROR_INVALID_HANDLE);
    if (count == 0) return 0;
    // First the bytes the receive request brought, in order.
    if (readPending_) {
        const WaitResult r = collectRead();
        if (r == WaitResult::HangUp || r == WaitResult::Error) return -lastError_.load();
        if (r == WaitResult::Timeout) return 0;  // nothing has arrived yet
    }
    const size_t taken = takeReceived(buffer, count);
    if (taken == count) return static_cast<ssize_t>(taken);
    // The next receive request asks for what this reader still wants.
    wanted_ = count - taken <= kWholeReplyMaxBytes ? count - taken : 1;
    // Then only what the driver holds: that read cannot wait for the line.
    // (ClearCommError asks the driver alone, no round trip under Wine.)
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(h, &errors, &stat)) {
        if (taken > 0) return static_cast<ssize_t>(taken);
        return -fail(::GetLastError());
    }
    if (stat.cbInQue == 0) return static_cast<ssize_t>(taken);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - taken, stat.cbInQue));
    DWORD n = 0;
    OVERLAPPED* ov = queue_->start();
    if (::ReadFile(h, buffer + taken, want, &n, ov)) return static_cast<ssize_t>(taken + n);
    DWORD err = ::GetLastError();
    if (err == ERROR_IO_PENDING) {
        // Wine queues even a read the driver can serve at once and finishes
        // it in the next wait; cancelling it unwaited would drop the read.
        // Only a purge racing the count keeps it pending: then take what
        // came and end it.
        if (::WaitForSingleObject(queue_->event, kQueueReadMs) != WAIT_OBJECT_0) {
            ::CancelIoEx(h, ov);
        }
        if (::GetOverlappedResult(h, ov, &n, TRUE)) return static_cast<ssize_t>(taken + n);
        err = ::GetLastError();
    }
    if (err == ERROR_OPERATION_ABORTED || taken > 0) return static_cast<ssize_t>(taken + n);
    return -fail(err);
}

ssize_t Win32SerialDevice::writeSome(const uint8_t* bytes, size_t count) {
    HANDLE h = AsHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return -fail(ERROR_INVALID_HANDLE);
    if (count == 0) return 0;
    if (writePending_) {
        const WaitResult done = finishPendingWrite(false);
        if (done == WaitResult::Timeout) return 0;
        if (done != WaitResult::Ready) return -lastError_.load();
    }
    writeBuffer_.assign(bytes, bytes + std::min(count, kWriteChunk));
    // When the line will have sent these, for the reader's reply allowance.
    writerLineFreeAt_.store(std::max(Clock::now(), writerLineFreeAt_.load()) +
                            lineTime(writeBuffer_.size()));
    DWORD n = 0;
    OVERLAPPED* ov = write_->start();
    if (::WriteFile(h, writeBuffer_.data(), static_cast<DWORD>(writeBuffer_.size()), &n, ov)) {
        return static_cast<ssize_t>(n);
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) return -fail(err);
    // The driver has the bytes; waitWritable tells when they are out.
    writePending_ = true;
    return static_cast<ssize_t>(writeBuffer_.size());
}

void Win32SerialDevice::interrupt() {
    interrupted_.store(true);
    if (wakeEvent_ != nullptr) ::SetEvent(AsHandle(wakeEvent_));
}

int Win32SerialDevice::lastError() const { return lastError_.load(); }

int Win32SerialDevice::settingsError() const { return settingsError_.load(); }

}  // namespace vesk::link
