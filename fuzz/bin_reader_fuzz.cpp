// Feeds arbitrary bytes to the BIN reader. A refused file must leave the
// image byte for byte as it was; an accepted one holds the file's bytes at
// address 0, padded with 0xFF to a multiple of 4, with the CRC over them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "image/crc16.h"
#include "image/image_loader.h"
#include "tests/image/earlier_image.h"

namespace {

using vesk::image::FirmwareImage;

struct CountingReport : vesk::image::ImageReport {
    int shown = 0;
    void messageBox(std::string_view text) override {
        if (text.empty()) std::abort();
        ++shown;
    }
};

// A failed check names itself before the abort that libFuzzer reports.
#define Check(condition)                                                               \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                              \
        }                                                                              \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FirmwareImage before = vesk::image::testing::EarlierImage();
    static FirmwareImage image = before;

    CountingReport report;
    const bool ok = vesk::image::LoadBinBytes(image, std::span(data, size), "fuzz.bin", report);
    Check(image.bytes.size() == FirmwareImage::kCapacity);
    Check(image.path == before.path && image.extension == before.extension);
    if (!ok) {
        Check(report.shown == 1);
        Check(image.startAddress == before.startAddress && image.size == before.size &&
              image.crc == before.crc && image.runAddress == before.runAddress);
        Check(std::memcmp(image.bytes.data(), before.bytes.data(), image.bytes.size()) == 0);
        return 0;
    }
    Check(report.shown == 0);
    Check(size <= FirmwareImage::kCapacity);
    Check(image.startAddress == 0 && image.size % 4 == 0 && image.size >= size &&
          image.size < size + 4);
    Check(size == 0 || std::memcmp(image.bytes.data(), data, size) == 0);
    for (size_t i = size; i < image.size; ++i) Check(image.bytes[i] == 0xFF);
    Check(image.crc ==
          vesk::image::ImageCrc16(std::span<const uint8_t>(image.bytes.data(), image.size)));
    image = before;
    return 0;
}
