// Feeds arbitrary text to the S-record reader. Besides what every reader
// promises: an accepted file carries no build ID.

#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/image_fuzz.h"
#include "image/srec_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk::image;
    fuzzing::FuzzFileReader(
        data, size,
        [](FirmwareImage& image, std::span<const uint8_t> file, ImageKind kind,
           ImageReport& report) {
            const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
            return LoadSrecText(image, text, kind, "fuzz.srec", report);
        },
        [](const FirmwareImage& image) { Check(image.buildId.empty()); });
    return 0;
}
