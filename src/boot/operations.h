#pragma once
// The single-command steps of a programming cycle: erase, verify, run and the
// read of what a started application prints. Each reports through BootReport
// and returns what happened, so the window and the command line share them;
// enabling controls and the connection flags stay with the caller.

#include <cstdint>
#include <functional>

#include "boot/boot_report.h"
#include "boot/chip_table.h"
#include "boot/connected_chip.h"
#include "boot/session.h"

namespace vesk::boot {

// Which images an operation works on: the Code, Data and EEPROM boxes.
struct ImageKinds {
    bool code = false;
    bool data = false;
    bool eeprom = false;

    bool any() const { return code || data || eeprom; }
};

// Whether a chip takes a choice of images, checked before any port opens:
// Data and EEPROM load the one data image, and only a chip with an EEPROM
// takes an EEPROM image. Each front end words the refusal its own way.
enum class ImageChoice {
    Taken,
    NoEeprom,       // an EEPROM image for a chip without one
    DataAndEeprom,  // both boxes: they share the data image
    NoImage,        // nothing chosen; refused where something must be written
};

ImageChoice CheckImageChoice(const ChipRow& row, ImageKinds kinds);

enum class EraseOutcome {
    Erased,           // the reply was interpreted
    NothingSelected,  // no kind chosen: message shown, nothing sent
    LinkFailed,       // an erase command went unanswered: port closed, message shown
    Rejected,         // the chip answered an erase with another code or a failure status
};

// "1: Erasing ...": CMD_ERASE for the code area; nothing for the data area
// (the log still reads OK); for a `chip` with EEPROM, CMD_ERASE_SECTOR of the
// page at 0x8C00 and, when dataImage starts in 0x8A00..0x8BFF, of 0x8A00.
EraseOutcome Erase(Session& session, BootReport& report, const ConnectedChip& chip,
                   ImageKinds kinds);

enum class VerifyOutcome {
    Passed,      // the chip checked the image and found it good
    Failed,      // the chip answered with a failure, or with another code
    LinkFailed,  // no reply: port closed, message shown
};

// "3: Verifying ...", CMD_VERIFY with kVerifyReadTimeoutMs; the chip's verdict
// is the outcome. Only this reply may decide whether the application is
// started.
VerifyOutcome Verify(Session& session, BootReport& report);

enum class RunOutcome {
    Started,     // status 0: the application runs, the boot loader is gone
    RunError,    // the chip answered with a non-zero status
    LinkFailed,  // no reply: port closed, message shown
};

// What a confirmed run does to the connection: Run App keeps the port open
// for the application; the run that ends a programming cycle disconnects.
enum class AfterRun { KeepPortOpen, Disconnect };

// "4: Running ...", CMD_RUN. On status 0, before the reply is interpreted, the
// connection moves on as `after` says (the next connect pulses DTR only when
// the box is ticked again) and `onStarted` runs (the caller's controls).
RunOutcome RunApplication(Session& session, BootReport& report, AfterRun after,
                          const std::function<void()>& onStarted = {});

inline constexpr uint32_t kAppOutputWaitMs = 3000;

// Reads what the application prints: one read of up to 4096 bytes that ends
// 300 ms after the last byte or fails after `waitMs` of silence. What arrived
// is appended after a line break, up to its first zero byte, and shown. True
// when something arrived.
bool ReadApplicationOutput(Session& session, BootReport& report,
                           uint32_t waitMs = kAppOutputWaitMs);

}  // namespace vesk::boot
