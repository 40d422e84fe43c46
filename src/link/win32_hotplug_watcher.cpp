#include "link/hotplug_watcher.h"

// Windows reports serial adapters coming and going as WM_DEVICECHANGE to a
// window; the command line has none and reads the port list per call instead.
// The watcher keeps its interface and watches nothing: fd() is -1.

namespace vesk::link {

HotplugWatcher::HotplugWatcher() : HotplugWatcher(std::string(), false) {}

HotplugWatcher::HotplugWatcher(std::string virtualDir, bool /*useUdev*/)
    : virtualDir_(std::move(virtualDir)) {}

HotplugWatcher::~HotplugWatcher() = default;

std::vector<HotplugEvent> HotplugWatcher::drain() { return {}; }

}  // namespace vesk::link
