// Feeds arbitrary text to the HEX reader. A refused file must leave the
// image byte for byte as it was; an accepted one must be consistent (size a
// multiple of 4 inside the window, pad bytes 0xFF, CRC over the image).
// Writes outside the buffer are caught by AddressSanitizer.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/image_fuzz.h"
#include "image/image_loader.h"
#include "tests/image/earlier_image.h"

namespace {

using vesk::image::FirmwareImage;
using vesk::image::fuzzing::CheckLoad;
using vesk::image::fuzzing::CountingReport;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FirmwareImage before = vesk::image::testing::EarlierImage();
    static FirmwareImage image = before;
    if (size == 0) return 0;
    // The first byte picks the code or the data variant.
    const auto kind = (data[0] & 1) ? vesk::image::ImageKind::Data : vesk::image::ImageKind::Code;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    CountingReport report;
    const bool ok = vesk::image::LoadHexText(image, text, kind, "fuzz.hex", report);
    if (!CheckLoad(ok, report, image, before)) return 0;
    Check(image.size % 4 == 0 && image.size > 0);
    if (kind == vesk::image::ImageKind::Data) Check(image.runAddress == before.runAddress);
    image = before;
    return 0;
}
