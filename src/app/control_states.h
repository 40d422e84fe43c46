#pragma once
// The enabled state of every main-window control the programming cycle
// touches, as one pure function of where the window is: the connection's
// state, what runs on it now, whether the Production Area's line runs, which
// image boxes are ticked, and the few facts of this connection's cycle that
// the buttons show. Handlers and workers change the situation; none enables
// a control of its own, and the views add no rule.

#include <array>
#include <cstdint>

#include "app/control_ids.h"
#include "boot/connection_state.h"
#include "boot/programming_cycle.h"

namespace vesk::app {

// The step of the programming cycle a worker of the window runs now.
enum class Running : uint8_t { Nothing, Erase, Write, Verify, Run };
Running RunningOf(boot::CycleStep step);

// What this connection's cycle has done so far, as far as the buttons care;
// a new connection starts without any.
struct CycleMarks {
    bool erased = false;  // an erase succeeded and no download ended since
    bool blank = false;   // an erase succeeded and no download succeeded since
    // An erase succeeded, and neither a download succeeded nor the chip
    // answered a verify since.
    bool nothingToVerify = false;
    bool downloadFailed = false;  // the last download ended in a failure
    bool verifyLost = false;      // the last verify got no reply
    // An Auto Download began and has not passed its verify step: one that
    // stops early keeps its button off until the next connection.
    bool autoDownloadUnfinished = false;

    bool operator==(const CycleMarks&) const = default;
};

struct WindowSituation {
    boot::ConnectionState connection = boot::ConnectionState::Closed;  // never Busy
    Running running = Running::Nothing;
    bool autoDownload = false;   // an Auto Download runs its chain
    bool readingImages = false;  // a download's worker reads the images
    bool productionRunning = false;
    bool codeTicked = false;
    bool dataTicked = false;    // Data or EEPROM
    bool eepromOffered = true;  // the MCU Type has an EEPROM (all do before a choice)
    CycleMarks marks;

    bool operator==(const WindowSituation&) const = default;
};

// The controls whose enabled state the situation decides.
inline constexpr std::array<int, 16> kStateControls = {
    id::kMcuType,      id::kPortNumber, id::kBaudRate, id::kDtr,         id::kOpen,   id::kClose,
    id::kAutoDownload, id::kErase,      id::kDownload, id::kVerify,      id::kRunApp, id::kCodeFile,
    id::kCodePath,     id::kDataFile,   id::kDataPath, id::kEepromCheck,
};

// Whether `control` is enabled in `situation` (true for a control outside
// kStateControls: nothing here turns it off).
bool ControlEnabled(const WindowSituation& situation, int control);

}  // namespace vesk::app
