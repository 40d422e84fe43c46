/*
 * Waits by polling the watcher's descriptor, then drains it to learn whether anything changed.
 */
#include <poll.h>

#include <thread>

#include "link/hotplug_watcher.h"
#include "link/port_changes.h"
#include "link/port_enumerator.h"

namespace vesk::link {

struct PortChanges::Impl {
    HotplugWatcher watcher;
    Impl(std::string virtualDir, bool useUdev)
        : watcher(virtualDir.empty() ? VirtualPortDir() : std::move(virtualDir), useUdev) {}
};

PortChanges::PortChanges(std::string virtualDir, bool useUdev)
    : impl_(std::make_unique<Impl>(std::move(virtualDir), useUdev)) {}

PortChanges::~PortChanges() = default;

bool PortChanges::wait(std::chrono::milliseconds timeout) {
    HotplugWatcher& watcher = impl_->watcher;
    // There is nothing to poll, and returning at once would make a caller's loop spin.
    if (watcher.fd() < 0) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    pollfd p{watcher.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    // An empty drain returns false even though the timeout may not have passed yet.
    return !watcher.drain().empty();
}

}  // namespace vesk::link
