#include "app/control_states.h"

namespace vesk::app {
namespace {

using boot::ConnectionState;

// Auto Download, Erase, Download, Verify and Run App: a connection that
// caught the boot loader, no line of the Production Area, and each button's
// own facts.
bool OperationEnabled(const WindowSituation& s, int control) {
    if (s.connection != ConnectionState::Connected || s.productionRunning) return false;
    const CycleMarks& m = s.marks;
    switch (control) {
        case id::kAutoDownload:
            return !m.autoDownloadUnfinished;
        case id::kErase:
            return !m.erased;
        case id::kDownload:
            return s.running != Running::Write && !m.downloadFailed;
        case id::kVerify:
            return s.running != Running::Verify && !m.nothingToVerify && !m.verifyLost;
        case id::kRunApp:
            return !m.blank && !m.verifyLost;
        default:
            return true;
    }
}

}  // namespace

Running RunningOf(boot::CycleStep step) {
    switch (step) {
        case boot::CycleStep::Erase:
            return Running::Erase;
        case boot::CycleStep::Write:
            return Running::Write;
        case boot::CycleStep::Verify:
            return Running::Verify;
        case boot::CycleStep::Run:
            return Running::Run;
        default:
            return Running::Nothing;
    }
}

bool ControlEnabled(const WindowSituation& s, int control) {
    const bool closed = s.connection == ConnectionState::Closed;
    switch (control) {
        // The choices of the next Open: also while an application runs,
        // whose port stays open for its output.
        case id::kMcuType:
        case id::kPortNumber:
        case id::kBaudRate:
            return closed || s.connection == ConnectionState::ApplicationRunning;
        case id::kOpen:
            return closed;
        case id::kClose:
            return !closed;
        case id::kAutoDownload:
        case id::kErase:
        case id::kDownload:
        case id::kVerify:
        case id::kRunApp:
            return OperationEnabled(s, control);
        // File choices wait while a download's worker reads the images.
        case id::kCodeFile:
            return s.codeTicked && !s.readingImages;
        case id::kCodePath:
            return s.codeTicked;
        case id::kDataFile:
            return s.dataTicked && !s.readingImages;
        case id::kDataPath:
            return s.dataTicked;
        case id::kEepromCheck:
            return s.eepromOffered;
        default:
            return true;  // the DTR box is never disabled
    }
}

}  // namespace vesk::app
