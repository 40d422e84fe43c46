#include "link/win32_serial_device.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// timeapi.h needs the types of windows.h.
#include <timeapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::link {

struct Win32SerialDevice::Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent != nullptr) ::CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    // Every request starts from offset 0 with its event cleared.
    OVERLAPPED* start() {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ::ResetEvent(event);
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
// A receive wait looks at the driver's queue at least this often: Wine's
// wait for EV_RXCHAR on a pty can miss bytes that arrive while it starts,
// and the wait would then last until the caller's deadline.
constexpr auto kQueueLookInterval = std::chrono::milliseconds(2);

HANDLE asHandle(void* h) { return static_cast<HANDLE>(h); }

// Milliseconds for a Win32 wait that must not end before `deadline`.
DWORD waitMsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

std::string devicePath(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0) return path;
    return "\\\\.\\" + path;
}

// Errors of a port whose adapter went away.
bool isGone(DWORD err) {
    return err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_REMOVED || err == ERROR_GEN_FAILURE ||
           err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_NOT_READY ||
           err == ERROR_OPERATION_ABORTED || err == ERROR_ACCESS_DENIED;
}

}  // namespace

int errnoFromWin32(unsigned long win32Error) {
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
        case ERROR_NOT_SUPPORTED:
            return EINVAL;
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
      write_(new Overlapped),
      commEvent_(new Overlapped) {}

Win32SerialDevice::~Win32SerialDevice() {
    close();
    delete read_;
    delete write_;
    delete commEvent_;
    if (wakeEvent_ != nullptr) ::CloseHandle(asHandle(wakeEvent_));
}

int Win32SerialDevice::fail(unsigned long win32Error) {
    const int err = errnoFromWin32(win32Error != 0 ? win32Error : ERROR_GEN_FAILURE);
    lastWin32Error_.store(win32Error);
    lastError_.store(err);
    return err;
}

int Win32SerialDevice::open(const std::string& path, uint32_t baud) {
    close();
    settingsError_.store(0);
    if (wakeEvent_ == nullptr || read_->ov.hEvent == nullptr || write_->ov.hEvent == nullptr ||
        commEvent_->ov.hEvent == nullptr) {
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    // Forget an interrupt() aimed at the previous port.
    ::ResetEvent(asHandle(wakeEvent_));

    // No sharing: a second open, here or in another program, is refused.
    HANDLE h = ::CreateFileA(devicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(::GetLastError());
    handle_.store(h);
    // The sync probe waits a few milliseconds per try: ask for 1 ms timer
    // resolution while a port is open instead of the default 15.6 ms.
    timerPeriodSet_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;

    if (int err = applyLine(baud); err != 0) settingsError_.store(err);
    ::SetupComm(h, kInputQueue, kOutputQueue);
    // Reads return at once with what has arrived; the link does its own waits.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    ::SetCommTimeouts(h, &timeouts);
    ::SetCommMask(h, EV_RXCHAR);
    ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return 0;
}

int Win32SerialDevice::applyLine(uint32_t baud) {
    HANDLE h = asHandle(handle_.load());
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
    return 0;
}

void Win32SerialDevice::close() {
    HANDLE h = asHandle(handle_.exchange(INVALID_HANDLE_VALUE));
    if (h == INVALID_HANDLE_VALUE) return;
    // Requests still pending own our buffers until they end.
    ::CancelIoEx(h, nullptr);
    DWORD n = 0;
    if (writePending_) ::GetOverlappedResult(h, &write_->ov, &n, TRUE);
    if (commEventPending_) ::GetOverlappedResult(h, &commEvent_->ov, &n, TRUE);
    writePending_ = false;
    commEventPending_ = false;
    ::CloseHandle(h);
    if (timerPeriodSet_) ::timeEndPeriod(1);
    timerPeriodSet_ = false;
}

bool Win32SerialDevice::isOpen() const { return handle_.load() != INVALID_HANDLE_VALUE; }

int Win32SerialDevice::setBaud(uint32_t baud) {
    if (!isOpen()) return fail(ERROR_INVALID_HANDLE);
    return applyLine(baud);
}

int Win32SerialDevice::setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    HANDLE h = asHandle(handle_.load());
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
    HANDLE h = asHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    if (!::EscapeCommFunction(h, asserted ? SETDTR : CLRDTR)) {
        const DWORD err = ::GetLastError();
        // No modem lines to drive (Wine on a pty says one or the other).
        if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED) return 0;
        return fail(err);
    }
    return 0;
}

int Win32SerialDevice::purge(bool input, bool output) {
    HANDLE h = asHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags == 0) return 0;
    if (!::PurgeComm(h, flags)) return fail(::GetLastError());
    return 0;
}

WaitResult Win32SerialDevice::waitReadable(Clock::time_point deadline) {
    HANDLE h = asHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) {
        fail(ERROR_INVALID_HANDLE);
        return WaitResult::Error;
    }
    for (;;) {
        if (interrupted()) return WaitResult::Interrupted;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(h, &errors, &stat)) {
            const DWORD err = ::GetLastError();
            fail(err);
            return isGone(err) ? WaitResult::HangUp : WaitResult::Error;
        }
        if (stat.cbInQue > 0) return WaitResult::Ready;
        if (!commEventPending_) {
            // EV_RXCHAR only fires for bytes that arrive after the request
            // starts: look at the queue once more after starting it.
            commMask_ = 0;
            if (::WaitCommEvent(h, &commMask_, commEvent_->start())) continue;
            const DWORD err = ::GetLastError();
            if (err != ERROR_IO_PENDING) {
                fail(err);
                return isGone(err) ? WaitResult::HangUp : WaitResult::Error;
            }
            commEventPending_ = true;
            if (::ClearCommError(h, &errors, &stat) && stat.cbInQue > 0) return WaitResult::Ready;
        }
        const Clock::time_point look = std::min(deadline, Clock::now() + kQueueLookInterval);
        if (const WaitResult w = waitForEvent(commEvent_->ov.hEvent, look);
            w != WaitResult::Ready) {
            if (w == WaitResult::Timeout && look < deadline) continue;
            return w;
        }
        DWORD n = 0;
        if (!::GetOverlappedResult(h, &commEvent_->ov, &n, FALSE)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_IO_INCOMPLETE) {
                // Wine can leave the event signalled while the request is
                // still pending, at times for the rest of the session: look
                // at the queue again in a moment instead of failing the read.
                if (Clock::now() >= deadline) return WaitResult::Timeout;
                ::Sleep(1);
                continue;
            }
            commEventPending_ = false;
            // A purge or mask change ends the request without an event.
            if (err == ERROR_OPERATION_ABORTED) continue;
            fail(err);
            return isGone(err) ? WaitResult::HangUp : WaitResult::Error;
        }
        commEventPending_ = false;
    }
}

WaitResult Win32SerialDevice::finishPendingWrite(bool wait) {
    HANDLE h = asHandle(handle_.load());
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
    return isGone(err) ? WaitResult::HangUp : WaitResult::Error;
}

WaitResult Win32SerialDevice::waitWritable(Clock::time_point deadline) {
    if (!isOpen()) {
        fail(ERROR_INVALID_HANDLE);
        return WaitResult::Error;
    }
    for (;;) {
        if (interrupted()) return WaitResult::Interrupted;
        if (!writePending_) return WaitResult::Ready;
        if (const WaitResult w = waitForEvent(write_->ov.hEvent, deadline);
            w != WaitResult::Ready) {
            return w;
        }
        const WaitResult done = finishPendingWrite(false);
        if (done != WaitResult::Timeout) return done;  // Timeout: not finished after all
    }
}

bool Win32SerialDevice::interrupted() const {
    return ::WaitForSingleObject(asHandle(wakeEvent_), 0) == WAIT_OBJECT_0;
}

WaitResult Win32SerialDevice::waitForEvent(void* event, Clock::time_point deadline) {
    const HANDLE events[2] = {asHandle(wakeEvent_), asHandle(event)};
    for (;;) {
        const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, waitMsUntil(deadline));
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
    HANDLE h = asHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return -fail(ERROR_INVALID_HANDLE);
    if (count == 0) return 0;
    // Only what the driver holds: then the read cannot pend (Wine pends an
    // overlapped read of an empty queue even with these time-outs).
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(h, &errors, &stat)) return -fail(::GetLastError());
    if (stat.cbInQue == 0) return 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count, stat.cbInQue));
    DWORD n = 0;
    OVERLAPPED* ov = read_->start();
    if (::ReadFile(h, buffer, want, &n, ov)) return static_cast<ssize_t>(n);
    DWORD err = ::GetLastError();
    if (err == ERROR_IO_PENDING) {
        // A purge raced the count: take what came and end the request.
        if (::WaitForSingleObject(ov->hEvent, 0) != WAIT_OBJECT_0) ::CancelIoEx(h, ov);
        if (::GetOverlappedResult(h, ov, &n, TRUE)) return static_cast<ssize_t>(n);
        err = ::GetLastError();
    }
    if (err == ERROR_OPERATION_ABORTED) return static_cast<ssize_t>(n);
    return -fail(err);
}

ssize_t Win32SerialDevice::writeSome(const uint8_t* bytes, size_t count) {
    HANDLE h = asHandle(handle_.load());
    if (h == INVALID_HANDLE_VALUE) return -fail(ERROR_INVALID_HANDLE);
    if (count == 0) return 0;
    if (writePending_) {
        const WaitResult done = finishPendingWrite(false);
        if (done == WaitResult::Timeout) return 0;
        if (done != WaitResult::Ready) return -lastError_.load();
    }
    writeBuffer_.assign(bytes, bytes + std::min(count, kWriteChunk));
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
    if (wakeEvent_ != nullptr) ::SetEvent(asHandle(wakeEvent_));
}

int Win32SerialDevice::lastError() const { return lastError_.load(); }

int Win32SerialDevice::settingsError() const { return settingsError_.load(); }

}  // namespace vesk::link
