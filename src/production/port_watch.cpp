/*
 * Lists port names, filtered by the caller's choice, and polls for changes until told to stop. The
 * FollowPorts overload taking an atomic flag wraps it in a predicate for the other, which waits in
 * short slices and hands over a full list each time, not a difference. WatchPorts gives the
 * station a starting list, then feeds it through that loop. Callbacks run inside the loop, so a
 * slow one delays noticing a stop.
 */
#include "production/port_watch.h"

#include <algorithm>
#include <chrono>

#include "link/port_changes.h"
#include "link/port_entry.h"
#include "link/system_ports.h"
#include "production/station.h"

namespace vesk::production {

namespace {

using Clock = std::chrono::steady_clock;
// How often the loop looks for a stop, and lists the ports even without an
// event (one may have been missed).
constexpr auto kStopCheck = std::chrono::milliseconds(50);
constexpr auto kLookAgain = std::chrono::seconds(1);

}  // namespace

std::vector<std::string> PresentPorts(const PortWatch& watch,
                                      const std::vector<std::string>& only) {
    const std::vector<std::string> entries = watch.list ? watch.list() : link::SystemPortEntries();
    std::vector<std::string> ports;
    for (const std::string& entry : entries) {
        std::string port = link::PortNameOf(entry);
        if (only.empty() || std::find(only.begin(), only.end(), port) != only.end())
            ports.push_back(std::move(port));
    }
    return ports;
}

void FollowPorts(const PortWatch& watch, const std::vector<std::string>& only,
                 const std::function<bool()>& stopped,
                 const std::function<void(const std::vector<std::string>&)>& seen) {
    link::PortChanges changes(watch.virtualDir, watch.useUdev);
    // Backdated by a full interval, so the first pass lists even when its wait brings no event.
    auto lastLook = Clock::now() - kLookAgain;
    while (!stopped()) {
        const bool events = changes.wait(kStopCheck);
        // A stop may come during the wait; without this check one more list would go out.
        if (stopped()) break;
        if (!events && Clock::now() - lastLook < kLookAgain) continue;
        seen(PresentPorts(watch, only));
        // Taken after the callback returns, so its running time doesn't count towards the second.
        lastLook = Clock::now();
    }
}

void FollowPorts(const PortWatch& watch, const std::vector<std::string>& only,
                 const std::atomic<bool>& stop,
                 const std::function<void(const std::vector<std::string>&)>& seen) {
    FollowPorts(
        watch, only, [&stop] { return stop.load(); }, seen);
}

void WatchPorts(Station& station, const std::atomic<bool>& stop,
                const std::vector<std::string>& only, const std::function<void()>& ready,
                const PortWatch& watch) {
    // Listed before `ready` runs, so a port plugged in meanwhile first shows up in the loop's
    // list.
    station.portsPresent(PresentPorts(watch, only), false);
    if (ready) ready();
    FollowPorts(
        watch, only, [&] { return stop || !station.halted().empty(); },
        [&](const std::vector<std::string>& ports) { station.portsPresent(ports); });
}

}  // namespace vesk::production
