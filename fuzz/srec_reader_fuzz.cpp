// Feeds arbitrary text to the S-record reader. Besides what every reader
// promises: an accepted file gives a padded image, no build ID, and the data
// image keeps its run address.

#include <cstdint>
#include <string_view>

#include "fuzz/image_fuzz.h"
#include "image/srec_reader.h"
#include "tests/image/earlier_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vesk::image::FirmwareImage;
    using vesk::image::ImageKind;
    static const FirmwareImage before = vesk::image::testing::EarlierImage();
    static FirmwareImage image = before;
    if (size == 0) return 0;
    // The first byte picks the code or the data image.
    const auto kind = (data[0] & 1) ? ImageKind::Data : ImageKind::Code;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    vesk::image::fuzzing::CountingReport report;
    const bool ok = vesk::image::LoadSrecText(image, text, kind, "fuzz.srec", report);
    if (!vesk::image::fuzzing::CheckLoad(ok, report, image, before)) return 0;
    Check(image.size % 4 == 0 && image.size > 0);
    Check(image.buildId.empty());
    if (kind == ImageKind::Data) Check(image.runAddress == before.runAddress);
    image = before;
    return 0;
}
