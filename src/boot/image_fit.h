#pragma once
// Whether the code image can go into the connected chip, asked once the
// identity gave the flash size and before anything is erased or written.

#include <optional>
#include <string>

#include "boot/boot_report.h"
#include "boot/connected_chip.h"
#include "boot/session.h"

namespace vesk::boot {

// The refusal text when `code` does not fit `chip`, nothing when it does:
// - its size is above the flash size (8192 << the identity's flash size
//   code);
// - its address range covers the 16 bytes of the information block at
//   infoBlockAddress (the block would overwrite the image's last bytes);
//   only where the chip table places the block.
// Image addresses are the chip's own (a KT490xT image starts at 0x08000000),
// so sizes and the block's range are compared, never an address with the
// flash size.
std::optional<std::string> CodeImageMisfit(const ConnectedChip& chip,
                                           const image::FirmwareImage& code);

// CodeImageMisfit of the session's code image as the download steps use it:
// the text as a message box, and false, when the image does not fit.
bool CheckCodeImageFits(const Session& session, const ConnectedChip& chip, BootReport& report);

}  // namespace vesk::boot
