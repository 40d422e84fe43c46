#pragma once
// What every image reader promises for any input: a refused file shows one
// message and leaves the image byte for byte as it was; an accepted one shows
// none and carries the CRC of its bytes. The targets add what their format
// promises besides.

#include <cstring>
#include <span>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "image/crc16.h"
#include "image/firmware_image.h"
#include "image/image_report.h"
#include "tests/image/earlier_image.h"

namespace vesk::image::fuzzing {

struct CountingReport : ImageReport {
    int shown = 0;
    void messageBox(std::string_view text) override {
        Check(!text.empty());
        ++shown;
    }
};

// Checks the promises above after a load into `image` that started as
// `before`; returns whether the load was accepted.
inline bool CheckLoad(bool ok, const CountingReport& report, const FirmwareImage& image,
                      const FirmwareImage& before) {
    Check(image.bytes.size() == FirmwareImage::kCapacity);
    Check(image.path == before.path && image.extension == before.extension);
    if (!ok) {
        Check(report.shown == 1);
        Check(image.startAddress == before.startAddress && image.size == before.size &&
              image.crc == before.crc && image.runAddress == before.runAddress &&
              image.buildId == before.buildId);
        Check(std::memcmp(image.bytes.data(), before.bytes.data(), image.bytes.size()) == 0);
        return false;
    }
    Check(report.shown == 0);
    Check(image.size <= FirmwareImage::kCapacity);
    Check(image.crc == ImageCrc16(std::span<const uint8_t>(image.bytes.data(), image.size)));
    return true;
}

// One input for a reader of whole files: the first byte picks the code or
// the data image, the rest is the file. `load(image, file, kind, report)`
// runs the reader; an accepted image is checked as above, padded and, for
// the data image, with its run address kept, then handed to `accepted`.
template <typename Load, typename Accepted>
void FuzzFileReader(const uint8_t* data, size_t size, Load load, Accepted accepted) {
    static const FirmwareImage before = testing::EarlierImage();
    static FirmwareImage image = before;
    if (size == 0) return;
    const ImageKind kind = (data[0] & 1) ? ImageKind::Data : ImageKind::Code;
    CountingReport report;
    const bool ok = load(image, std::span<const uint8_t>(data + 1, size - 1), kind, report);
    if (!CheckLoad(ok, report, image, before)) return;
    Check(image.size % 4 == 0 && image.size > 0);
    if (kind == ImageKind::Data) Check(image.runAddress == before.runAddress);
    accepted(image);
    image = before;
}

}  // namespace vesk::image::fuzzing
