#pragma once
// Tells when tty devices come and go: real adapters through a udev monitor,
// simulated ports through inotify on the virtual-port folder. One pollable
// descriptor covers both, so a GUI wraps it in a socket notifier and a command
// line polls it; drain() then returns what happened.

#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace vesk::link {

struct HotplugEvent {
    enum class Kind { Arrival, Removal };
    Kind kind;
    // "/dev/ttyUSB0" for a real device; the symlink path for a virtual port.
    std::string name;

    bool operator==(const HotplugEvent&) const = default;
};

class HotplugWatcher {
public:
    // `virtualDir` is created when missing so it can be watched. `useUdev`
    // false leaves real devices out (tests).
    explicit HotplugWatcher(std::string virtualDir, bool useUdev = true);
    HotplugWatcher();
    ~HotplugWatcher();
    HotplugWatcher(const HotplugWatcher&) = delete;
    HotplugWatcher& operator=(const HotplugWatcher&) = delete;

    // Readable while events are waiting; -1 when nothing could be watched.
    int fd() const { return epollFd_; }
    // Every event waiting now, in order; never blocks.
    std::vector<HotplugEvent> drain();

    bool watchesVirtualPorts() const { return inotifyWatch_ >= 0; }

private:
    void drainUdev(std::vector<HotplugEvent>& out);
    void drainInotify(std::vector<HotplugEvent>& out);

    std::string virtualDir_;
    int epollFd_ = -1;
    int inotifyFd_ = -1;
    int inotifyWatch_ = -1;
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
};

}  // namespace vesk::link
