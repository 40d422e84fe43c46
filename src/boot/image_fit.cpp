/*
 * Compares the code image's size with the flash and its address range with the information block,
 * and words the first conflict found.
 */
#include "boot/image_fit.h"

#include "boot/boot_messages.h"
#include "boot/chip_table.h"
#include "boot/download.h"
#include "boot/reasons.h"

namespace vesk::boot {

std::optional<std::string> CodeImageMisfit(const ConnectedChip& chip,
                                           const image::FirmwareImage& code) {
    const uint32_t flash = FlashSize(chip.flashSizeCode);
    if (code.size > flash)
        return FormatReason(msg::kImageTooLargeFmt, code.path.c_str(), code.size, flash);
    // An empty image has no bytes to overwrite, yet the range test below would refuse it if its
    // start lay inside the block.
    if (ChipFor(chip.chipType).infoBlock.kind == InfoBlockFormula::Kind::Unchanged ||
        code.size == 0)
        return std::nullopt;
    // 64 bits, so a high start plus the size cannot wrap to a small end.
    const uint64_t start = code.startAddress;
    const uint64_t end = start + code.size;  // one past the last byte
    const uint64_t info = chip.addresses.infoBlockAddress;
    // An image whose end equals the block's address still fits; one byte more is refused.
    if (start < info + kInfoBlockBytes && info < end) {
        return FormatReason(msg::kImageOverInfoBlockFmt, code.path.c_str(), code.startAddress,
                            static_cast<uint32_t>(end - 1), chip.addresses.infoBlockAddress);
    }
    return std::nullopt;
}

bool CheckCodeImageFits(const Session& session, const ConnectedChip& chip, BootReport& report) {
    const auto misfit = CodeImageMisfit(chip, session.codeImage);
    if (misfit) report.messageBox(*misfit);
    return !misfit;
}

}  // namespace vesk::boot
