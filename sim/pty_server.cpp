#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "link/port_enumerator.h"
#include "sim/pty_termios.h"

namespace vesk::sim {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr uint8_t kPacketData = 0;  // TIOCPKT_DATA: data bytes follow

std::atomic<int> g_serverCount{0};

int MakeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

std::string Describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Returns 0 or an errno value.
int WriteOwnerRecord(const std::string& path) {
    const auto record = link::OwnRecord();
    if (!record) return ESRCH;
    const std::string text = link::OwnerRecordText(*record);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int e = whole ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    return e;
}

}  // namespace

PtyServer::PtyServer(ChipSim& chip, Options options) : chip_(chip), options_(std::move(options)) {}

PtyServer::~PtyServer() { stop(); }

int PtyServer::start(std::string& error) {
    if (thread_.joinable() || master_ >= 0) {
        error = Describe("already serving", EBUSY);
        return EBUSY;
    }
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        const int e = errno;
        error = Describe("openpty", e);
        return e;
    }
    devicePath_ = name;
    // The line starts at the chip's rate, so a host that opens without
    // setting a speed is heard; EXTPROC makes the host's changes visible.
    const uint32_t baud = chip_.currentBaud();
    termios2 t{};
    const int one = 1;
    if (SetRawBaud(slave_, baud) != 0 || GetTermios2(slave_, t) != 0 ||
        (t.c_lflag |= EXTPROC, SetTermios2(slave_, t) != 0) ||
        ::ioctl(master_, TIOCPKT, &one) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave_, F_SETFD, FD_CLOEXEC) != 0) {
        const int e = errno;
        error = Describe("pty settings", e);
        closeFds();
        return e;
    }
    hostBaud_ = baud;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int e = errno;
        error = Describe("eventfd", e);
        closeFds();
        return e;
    }
    if (options_.registerPort) {
        const std::string dir =
            options_.portDir.empty() ? link::VirtualPortDir() : options_.portDir;
        std::string linkName = options_.name;
        if (linkName.empty()) {
            linkName = "chipsim-" + chip_.config().chipType + "-" + std::to_string(::getpid()) +
                       "-" + std::to_string(g_serverCount++);
        }
        if (linkName.find('/') != std::string::npos || linkName == "." || linkName == "..") {
            error = Describe(("port name \"" + linkName + "\"").c_str(), EINVAL);
            closeFds();
            return EINVAL;
        }
        if (int e = MakeDirs(dir); e != 0) {
            error = Describe(dir.c_str(), e);
            closeFds();
            return e;
        }
        linkPath_ = dir + "/" + linkName;
        ownerPath_ = link::OwnerRecordPath(linkPath_);
        // A link left by a simulator that died points nowhere, or its owner
        // record names a process that is gone: take it over.
        struct stat target {};
        if (::stat(linkPath_.c_str(), &target) != 0 || !link::OwnerRunning(ownerPath_)) {
            ::unlink(linkPath_.c_str());
        } else if (::lstat(linkPath_.c_str(), &target) == 0) {
            // A running simulator holds the name: its record stays untouched.
            error = Describe(linkPath_.c_str(), EEXIST);
            linkPath_.clear();
            closeFds();
            return EEXIST;
        }
        // The record goes first, so the link is never seen without its owner.
        if (int e = WriteOwnerRecord(ownerPath_); e != 0) {
            error = Describe(ownerPath_.c_str(), e);
            closeFds();
            return e;
        }
        if (::symlink(devicePath_.c_str(), linkPath_.c_str()) != 0) {
            const int e = errno;
            error = Describe(linkPath_.c_str(), e);
            ::unlink(ownerPath_.c_str());
            linkPath_.clear();
            closeFds();
            return e;
        }
        registered_ = true;
    }
    thread_ = std::thread([this] { serve(); });
    return 0;
}

void PtyServer::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    unregister();
    closeFds();
}

void PtyServer::unregister() {
    if (!registered_.exchange(false)) return;
    ::unlink(linkPath_.c_str());
    ::unlink(ownerPath_.c_str());
}

void PtyServer::closeFds() {
    for (int* fd : {&master_, &slave_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

PtyServer::Stats PtyServer::stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

void PtyServer::serve() {
    // Byte times at 2 Mbaud are 5 us: the default 50 us timer slack would
    // show up in every reply's turnaround.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {master_, POLLIN, 0}};
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        auto& q = wire_.queue();
        if (!q.empty()) {
            const auto now = WireClock::now();
            if (q.front().due <= now) {
                fds[1].events |= POLLOUT;  // due but the pty was full
            } else {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(q.front().due - now);
                timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
                timeoutPtr = &timeout;
            }
        }
        if (::ppoll(fds, 2, timeoutPtr, nullptr) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) return;
        if (fds[1].revents & POLLIN) {
            readMaster();
            if (unplugged_) return;
        }
        // Our own slave descriptor keeps the pty from hanging up; should it
        // anyway, stop rather than spin on it.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        writeDue();
    }
}

void PtyServer::readMaster() {
    uint8_t buffer[kReadChunk + 1];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;  // EAGAIN: all read
        if (buffer[0] != kPacketData) {
            if (buffer[0] & TIOCPKT_IOCTL) onLineSettings();
            continue;
        }
        const auto data = std::span<const uint8_t>(buffer + 1, static_cast<size_t>(n - 1));
        const auto now = WireClock::now();
        const uint32_t baud = hostBaud_;
        chip_.receive(data, baud);
        wire_.hostWrote(data.size(), baud, now, chip_.takeOutput());
        {
            std::lock_guard lock(statsMutex_);
            stats_.bytesIn += data.size();
            if (replyEnd_ != WireClock::time_point{}) {
                ++stats_.hostTurns;
                stats_.hostTurn += now - replyEnd_;
            }
        }
        replyEnd_ = {};
        if (chip_.unplugged()) {
            hangUp();
            return;
        }
    }
}

void PtyServer::onLineSettings() {
    termios2 t{};
    if (GetTermios2(slave_, t) != 0) return;
    hostBaud_ = t.c_ospeed;
    {
        std::lock_guard lock(statsMutex_);
        ++stats_.speedChanges;
    }
    // A host that clears all local modes clears EXTPROC too; without it
    // further changes would go unnoticed. Setting it notifies once more, and
    // that notification finds EXTPROC set and stops here. (A change the host
    // makes between our get and set would be lost; hosts that clear only the
    // bits raw mode needs, like the link's, never bring us here.)
    if (!(t.c_lflag & EXTPROC)) {
        t.c_lflag |= EXTPROC;
        SetTermios2(slave_, t);
    }
}

void PtyServer::writeDue() {
    auto& q = wire_.queue();
    const auto now = WireClock::now();
    const uint32_t baud = hostBaud_;
    std::vector<uint8_t> out;
    uint64_t garbled = 0;
    size_t taken = 0;
    for (; taken < q.size() && q[taken].due <= now; ++taken) {
        if (q[taken].baud == baud) {
            out.push_back(q[taken].value);
        } else {
            ++garbled;
        }
    }
    if (taken == 0) return;
    size_t written = 0;
    while (written < out.size()) {
        const ssize_t n = ::write(master_, out.data() + written, out.size() - written);
        if (n <= 0) break;  // the host's input is full: the rest waits for POLLOUT
        written += static_cast<size_t>(n);
    }
    // Drop what went out (and the garbage); keep unwritten bytes at the front.
    size_t keepFrom = written;
    std::vector<TimedByte> keep;
    for (size_t i = 0, good = 0; i < taken; ++i) {
        if (q[i].baud != baud) continue;
        if (good++ >= keepFrom) keep.push_back(q[i]);
    }
    const auto firstDue = q.front().due;
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(taken));
    q.insert(q.begin(), keep.begin(), keep.end());
    if (written > 0 && q.empty()) replyEnd_ = WireClock::now();
    std::lock_guard lock(statsMutex_);
    stats_.bytesOut += written;
    stats_.bytesGarbled += garbled;
    if (written > 0) {
        ++stats_.writes;
        stats_.writesLate += now - firstDue;
    }
}

void PtyServer::hangUp() {
    unplugged_ = true;
    wire_.clear();
    unregister();
    // Closing the master is the unplug the host sees; our slave goes too.
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace vesk::sim
