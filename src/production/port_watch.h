#pragma once
// Which serial ports are present, and the loop that follows them as they
// come and go, for every front end that programs each port as it appears
// (the command line's --watch, the window's Production Area).
//
// Threads: the loop runs on the caller's thread and calls back there; the
// lister must be callable from that thread.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vesk::production {

class Station;

// Entries "<device path> #<driver>", as the port list gives them.
using PortLister = std::function<std::vector<std::string>()>;

struct PortWatch {
    PortLister list;         // empty: the system's port list
    std::string virtualDir;  // the hot-plug watcher's folder; empty: the default one
    bool useUdev = true;     // false leaves real devices' events out (tests)
};

// The names of the ports present now; with `only` non-empty, just those of
// them. Lists, never opens a port.
std::vector<std::string> PresentPorts(const PortWatch& watch, const std::vector<std::string>& only);

// Hot-plug events wake it, the port list says what is present (it also looks
// once a second, in case an event was missed), and `seen` gets each list,
// the first one at once: ports may have come while the caller got ready.
// Returns within a moment of `stop` being raised (of `stopped` saying so).
void FollowPorts(const PortWatch& watch, const std::vector<std::string>& only,
                 const std::atomic<bool>& stop,
                 const std::function<void(const std::vector<std::string>&)>& seen);
void FollowPorts(const PortWatch& watch, const std::vector<std::string>& only,
                 const std::function<bool()>& stopped,
                 const std::function<void(const std::vector<std::string>&)>& seen);

// The watch loop of a station on a thread of its own (the command line's
// main thread): Station::portsPresent programs what is new. The ports present
// when it starts are not programmed. `ready` is called once the first list was
// taken. Returns when `stop` is raised or the station halted itself; running
// workers go on.
void WatchPorts(Station& station, const std::atomic<bool>& stop,
                const std::vector<std::string>& only = {}, const std::function<void()>& ready = {},
                const PortWatch& watch = {});

}  // namespace vesk::production
