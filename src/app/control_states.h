#pragma once
// The enabled states of the main window's controls through a programming
// cycle, in one table: one row per window state, each the effect of the
// handler or worker that enters it. Every handler sets its controls through
// EnterWindowState; none lists controls of its own.

#include <array>
#include <cstdint>

#include "app/control_ids.h"
#include "app/window_port.h"

namespace vesk::app {

enum class WindowState {
    // disconnected: initialisation, Close, the open port's adapter removed,
    // the run that ends Auto Download
    Disconnected,
    Connecting,            // Open opened the port
    Connected,             // the connect worker's "Connect OK!"
    Erased,                // Erase: reply interpreted
    Downloading,           // busy: Download pressed
    DownloadRefused,       // failed step: nothing ticked, no file
    Downloaded,            // download worker ended, all images written
    DownloadFailed,        // failed step: download worker ended after a failure
    Verifying,             // busy: Verify pressed
    VerifyLost,            // failed step: Verify had no reply
    Verified,              // Verify: reply interpreted
    ApplicationRunning,    // Run App: the chip answered with status 0
    AutoDownloading,       // busy: Auto Download pressed
    AutoDownloadRefused,   // failed step: the connection was busy
    AutoDownloadVerified,  // Auto Download: after its verify step
};

enum class Enabled : uint8_t { Keep, On, Off };

// The controls the table sets, in its column order.
inline constexpr std::array<int, 11> kCycleControls = {
    id::kMcuType,      id::kPortNumber, id::kBaudRate, id::kDtr,    id::kOpen,   id::kClose,
    id::kAutoDownload, id::kErase,      id::kDownload, id::kVerify, id::kRunApp,
};

// What `state` does to `control` (Keep for a control outside the table).
Enabled EnabledIn(WindowState state, int control);

// Enables and disables, in column order, the controls that `state` sets.
void EnterWindowState(WindowPort& window, WindowState state);

}  // namespace vesk::app
