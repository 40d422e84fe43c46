// Feeds arbitrary bytes to the ELF reader. Besides what every reader
// promises: an accepted file gives a padded image inside the window, the
// build ID is hex digits, and the data image keeps its run address. Reads
// outside the input are caught by AddressSanitizer: libFuzzer hands over a
// buffer of exactly the input's size.

#include <cstdint>
#include <span>

#include "fuzz/image_fuzz.h"
#include "image/elf_reader.h"
#include "tests/image/earlier_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vesk::image::FirmwareImage;
    using vesk::image::ImageKind;
    static const FirmwareImage before = vesk::image::testing::EarlierImage();
    static FirmwareImage image = before;
    if (size == 0) return 0;
    // The first byte picks the code or the data image.
    const auto kind = (data[0] & 1) ? ImageKind::Data : ImageKind::Code;
    vesk::image::fuzzing::CountingReport report;
    const bool ok =
        vesk::image::LoadElfBytes(image, std::span(data + 1, size - 1), kind, "fuzz.elf", report);
    if (!vesk::image::fuzzing::CheckLoad(ok, report, image, before)) return 0;
    Check(image.size % 4 == 0 && image.size > 0);
    // The last byte lies below 4 GiB; only the pad may reach past it.
    Check(uint64_t{image.startAddress} + image.size <= (uint64_t{1} << 32) + 3);
    for (const char c : image.buildId) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (kind == ImageKind::Data) Check(image.runAddress == before.runAddress);
    image = before;
    return 0;
}
