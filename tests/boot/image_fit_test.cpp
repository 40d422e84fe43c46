#include "boot/image_fit.h"

#include <gtest/gtest.h>

#include "boot/connection.h"
#include "sim_session.h"

namespace vesk::boot {
namespace {

struct FitCase {
    const char* name;
    const char* chip;
    uint8_t flashSizeCode;  // flash: 8192 << code
    uint32_t start;
    uint32_t size;
    const char* refusal;  // nullptr: the image fits
};

// The information block sits 20 bytes below the end of a KT470xP's flash
// (0xFFEC in 64 KiB) and at 0x040001EC on a KT490xT, whose images start at
// 0x08000000; a KTM4706 keeps whatever address it had.
const FitCase kCases[] = {
    {"fits", "KT470xP", 3, 0x0000, 0x8000, nullptr},
    {"ends right below the block", "KT470xP", 3, 0x0000, 0xFFEC, nullptr},
    {"covers the block's first byte", "KT470xP", 3, 0x0000, 0xFFED,
     "fw.hex: the image (0x00000000 to 0x0000FFEC) covers the information block at 0x0000FFEC; "
     "nothing was erased or written."},
    {"larger than the flash", "KT470xP", 0, 0x0000, 0x10000,
     "fw.hex: the image holds 65536 bytes, more than the chip's 8192-byte flash; nothing was "
     "erased or written."},
    {"chip addresses above the flash size", "KT490xT", 3, 0x08000000, 0x10000, nullptr},
    {"larger than a KT490xT's flash", "KT490xT", 3, 0x08000000, 0x10004,
     "fw.hex: the image holds 65540 bytes, more than the chip's 65536-byte flash; nothing was "
     "erased or written."},
    {"no block placement to compare", "KTM4706", 3, 0x0000, 0x100, nullptr},
};

TEST(CodeImageMisfit, ComparesSizesAndTheInformationBlock) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::SimSession sim(testing::Chip(c.chip));
        Session& s = sim.session;
        s.ctx.flashSizeCode = c.flashSizeCode;
        s.codeImage.path = "fw.hex";
        s.codeImage.startAddress = c.start;
        s.codeImage.size = c.size;
        const ConnectedChip chip = CaughtChip(s, c.chip, {0, 0});
        const auto misfit = CodeImageMisfit(chip, s.codeImage);
        EXPECT_EQ(misfit.value_or("fits"), c.refusal ? c.refusal : "fits");
        testing::RecordingReport report;
        EXPECT_EQ(CheckCodeImageFits(s, chip, report), c.refusal == nullptr);
        EXPECT_EQ(report.boxes().size(), c.refusal ? 1u : 0u);
    }
}

}  // namespace
}  // namespace vesk::boot
