// Feeds arbitrary bytes to the ELF reader. Besides what every reader
// promises: the image ends below 4 GiB but for its pad and the build ID is
// hex digits. Reads outside the input are caught by AddressSanitizer:
// libFuzzer hands over a buffer of exactly the input's size.

#include <cstdint>
#include <span>

#include "fuzz/image_fuzz.h"
#include "image/elf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk::image;
    fuzzing::FuzzFileReader(
        data, size,
        [](FirmwareImage& image, std::span<const uint8_t> file, ImageKind kind,
           ImageReport& report) { return LoadElfBytes(image, file, kind, "fuzz.elf", report); },
        [](const FirmwareImage& image) {
            Check(uint64_t{image.startAddress} + image.size <= (uint64_t{1} << 32) + 3);
            for (const char c : image.buildId)
                Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        });
    return 0;
}
