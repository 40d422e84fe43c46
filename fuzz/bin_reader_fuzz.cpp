// Feeds arbitrary bytes to the BIN reader. A refused file must leave the
// image byte for byte as it was; an accepted one holds the file's bytes at
// address 0, padded with 0xFF to a multiple of 4, with the CRC over them.

#include <cstdint>
#include <cstring>
#include <span>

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

    CountingReport report;
    const bool ok = vesk::image::LoadBinBytes(image, std::span(data, size), "fuzz.bin", report);
    if (!CheckLoad(ok, report, image, before)) return 0;
    Check(size <= FirmwareImage::kCapacity);
    Check(image.startAddress == 0 && image.size % 4 == 0 && image.size >= size &&
          image.size < size + 4);
    Check(size == 0 || std::memcmp(image.bytes.data(), data, size) == 0);
    for (size_t i = size; i < image.size; ++i) Check(image.bytes[i] == 0xFF);
    image = before;
    return 0;
}
