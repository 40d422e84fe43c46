#pragma once
// Writing the loaded images into the chip: the block loops of the code, data
// and EEPROM images, the code image's information block, and the run of all
// selected images with its result words. Usable from any thread that holds
// the connection (a window's worker, the command line).

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "boot/boot_report.h"
#include "boot/connected_chip.h"
#include "boot/operations.h"
#include "boot/session.h"
#include "image/firmware_image.h"

namespace vesk::boot {

inline constexpr uint32_t kBlockBytes = 240;
inline constexpr uint32_t kEepromWordBytes = 4;
// EEPROM addresses go out with bits 12 to 15 cleared: 0x8A00 is sent as 0x0A00.
inline constexpr uint32_t kEepromAddressMask = 0xFFFF0FFF;
// The progress bar counts in units of this many bytes.
inline constexpr uint32_t kProgressUnit = 16;
inline constexpr std::array<uint8_t, 4> kInfoBlockMagic{0xEF, 0x77, 0xAA, 0x55};
inline constexpr size_t kInfoBlockBytes = 16;

// One data block of an image: where it goes and which image bytes it holds.
struct Block {
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    bool operator==(const Block&) const = default;
};

// The blocks of `size` bytes starting at `start`: 240 bytes each, the last
// one what remains. None for size 0.
std::vector<Block> BlockLayout(uint32_t start, uint32_t size);

// The 16 bytes written at infoBlockAddress after the code image: EF 77 AA 55,
// run address (code start + image base, 32-bit wrap), size, CRC, 00 00; all
// little-endian.
std::array<uint8_t, kInfoBlockBytes> InfoBlock(const image::FirmwareImage& code,
                                               uint32_t imageBaseAddress);

// What a download tells its caller and asks it. Every member may be empty.
struct DownloadHooks {
    // The bar's range in units of 16 bytes, 0..high (32 bits: 1 MiB fits).
    std::function<void(uint32_t high)> progressRange;
    // session.progressPosition has moved to `position` (before each block).
    std::function<void(uint32_t position)> progressPosition;
    // Asked before each command; true ends the download as a failure.
    std::function<bool()> stopRequested;
};

enum class WriteOutcome {
    Written,     // every command answered with its own code and status 0
    LinkFailed,  // a command went unanswered (or short): port closed, message shown
    Rejected,    // a reply of another code, a bad frame or a failure status
    Cancelled,   // stopRequested said so between two commands
    NotSent,     // the image was unusable (its reload failed): nothing sent
};

// The block loops. Each advances session.progressPosition by length/16 before
// a block goes out and stops at the first block that is not written.
// DownloadCodeImage ends with the information block at the chip's
// infoBlockAddress (also for size 0), which does not move the bar.
// DownloadEepromImage sends each block as CMD_WRITE_WORD words at masked
// addresses, and nothing at all for a chip without EEPROM.
WriteOutcome DownloadCodeImage(Session& session, BootReport& report, const ConnectedChip& chip,
                               const DownloadHooks& hooks);
WriteOutcome DownloadDataImage(Session& session, BootReport& report, const ConnectedChip& chip,
                               const DownloadHooks& hooks);
WriteOutcome DownloadEepromImage(Session& session, BootReport& report, const ConnectedChip& chip,
                                 const DownloadHooks& hooks);

// Images that must not be sent: their reload failed, so what the image holds
// is not what the file says.
struct UnusableImages {
    bool code = false;
    bool data = false;
};

struct DownloadResult {
    bool written = false;                          // every selected image written
    WriteOutcome failure = WriteOutcome::Written;  // why not, when not
};

// The download worker's body without the window: sets the bar's range to the
// selected total / 16 and the position to 0, writes the code, data and EEPROM
// images as selected, appending "Code OK!  " / "Code fail!  " and so on, and
// stops at the first image that fails. An unusable image is not sent and
// fails. Ends with "\r\n" and shows the log; after success the bar stands at
// the end of its range. The caller appends msg::kDownloading before, holds
// the connection (BusyScope) and leaves the port open or closed as the
// failure left it.
DownloadResult DownloadImages(Session& session, BootReport& report, const ConnectedChip& chip,
                              ImageKinds kinds, UnusableImages unusable,
                              const DownloadHooks& hooks);

}  // namespace vesk::boot
