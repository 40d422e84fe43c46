#pragma once
// Waits for serial ports to come or go, for loops that program each port as
// it appears. The platform decides how it learns of them (chosen by the
// build): on Linux a udev monitor and inotify on the virtual-port folder
// (HotplugWatcher), on Windows a change notification on the registry's
// serial-port table. Neither spins while nothing happens.
//
// One thread waits at a time; the object lives on that thread.

#include <chrono>
#include <memory>
#include <string>

namespace vesk::link {

class PortChanges {
public:
    // Linux: `virtualDir` replaces the default virtual-port folder and
    // `useUdev` false leaves real devices out (tests). Windows ignores both.
    explicit PortChanges(std::string virtualDir = {}, bool useUdev = true);
    ~PortChanges();
    PortChanges(const PortChanges&) = delete;
    PortChanges& operator=(const PortChanges&) = delete;

    // Blocks until ports may have come or gone, or `timeout` passed. True when
    // a change was seen (the caller lists the ports again); false on time-out.
    // Without a working notification it just waits out `timeout`.
    bool wait(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::link
