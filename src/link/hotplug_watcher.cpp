/*
 * Gathers device events from a udev monitor and an inotify watch behind one epoll descriptor. The
 * constructor sets up each source on its own, so one can fail while the other works. When the
 * descriptor becomes readable, the caller runs drain(), which empties both sources and turns their
 * records into arrivals and removals.
 */
#include "link/hotplug_watcher.h"

#include <libudev.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "link/port_enumerator.h"

namespace vesk::link {

namespace {

void AddToEpoll(int epollFd, int fd) {
    epoll_event ev{};
    // Without EPOLLET the watch is level-triggered: the epoll descriptor stays readable until the
    // source has been emptied.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
}

// Where no udevd runs (containers, CI) the "udev" source opens but stays
// silent; the kernel's own uevents still arrive.
udev_monitor* OpenMonitor(udev* u) {
    // With an error code, exists() does not throw; a failed check counts as absent and selects
    // "kernel".
    std::error_code ec;
    const char* source = std::filesystem::exists("/run/udev/control", ec) ? "udev" : "kernel";
    udev_monitor* mon = udev_monitor_new_from_netlink(u, source);
    if (mon == nullptr) return nullptr;
    // The filter has to be in place before receiving is enabled, so that events of other
    // subsystems are kept out from the start.
    if (udev_monitor_filter_add_match_subsystem_devtype(mon, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(mon) < 0) {
        udev_monitor_unref(mon);
        return nullptr;
    }
    return mon;
}

}  // namespace

HotplugWatcher::HotplugWatcher() : HotplugWatcher(VirtualPortDir()) {}

HotplugWatcher::HotplugWatcher(std::string virtualDir, bool useUdev)
    : virtualDir_(std::move(virtualDir)) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return;

    if (useUdev && (udev_ = udev_new()) != nullptr) {
        monitor_ = OpenMonitor(udev_);
        if (monitor_ != nullptr) AddToEpoll(epollFd_, udev_monitor_get_fd(monitor_));
    }

    std::error_code ec;
    // inotify can watch only what exists. A failure here is not reported; it shows when adding the
    // watch fails.
    std::filesystem::create_directories(virtualDir_, ec);
    // IN_NONBLOCK lets drainInotify read until nothing is left without hanging in the last read.
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ >= 0) {
        inotifyWatch_ = ::inotify_add_watch(inotifyFd_, virtualDir_.c_str(),
                                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
        if (inotifyWatch_ >= 0) AddToEpoll(epollFd_, inotifyFd_);
    }
}

HotplugWatcher::~HotplugWatcher() {
    // The monitor is released before the udev context it was made from. Closing the inotify
    // descriptor also removes its watch.
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
}

// Order holds within each source but not between them: udev events come first, whenever they
// happened.
std::vector<HotplugEvent> HotplugWatcher::drain() {
    std::vector<HotplugEvent> out;
    if (monitor_ != nullptr) drainUdev(out);
    if (inotifyWatch_ >= 0) drainInotify(out);
    return out;
}

void HotplugWatcher::drainUdev(std::vector<HotplugEvent>& out) {
    // The monitor's socket is non-blocking: receive returns null once empty.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        if (action != nullptr) {
            // Without a device node the path is built from the kernel name, so "ttyUSB0" becomes
            // "/dev/ttyUSB0". Actions other than add and remove are dropped.
            std::string name =
                node != nullptr ? node : std::string("/dev/") + udev_device_get_sysname(dev);
            if (std::strcmp(action, "add") == 0) {
                out.push_back({HotplugEvent::Kind::Arrival, name});
            } else if (std::strcmp(action, "remove") == 0) {
                out.push_back({HotplugEvent::Kind::Removal, name});
            }
        }
        udev_device_unref(dev);
    }
}

void HotplugWatcher::drainInotify(std::vector<HotplugEvent>& out) {
    // The alignment is needed because the buffer is read as inotify_event structures.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0) return;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            // Dot files are the registrations' owner records, not ports.
            if (ev->len > 0 && ev->name[0] != '.') {
                std::string name = virtualDir_ + "/" + ev->name;
                // A rename inside the folder arrives as two events: a removal of the old name and
                // an arrival of the new one.
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    out.push_back({HotplugEvent::Kind::Arrival, name});
                } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    out.push_back({HotplugEvent::Kind::Removal, name});
                }
            }
            // `len` includes the null padding after the name, so the step must use it and not the
            // length of the string.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

}  // namespace vesk::link
