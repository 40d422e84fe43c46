#pragma once
// An image with a recognisable earlier state, shared by the image tests and
// the HEX reader fuzzer (so it carries no test framework).

#include <cstddef>
#include <cstdint>

#include "image/firmware_image.h"

namespace vesk::image::testing {

// An image as an earlier load might have left it, so that any change by a
// refused load shows.
inline FirmwareImage EarlierImage() {
    FirmwareImage image;
    for (size_t i = 0; i < image.bytes.size(); ++i)
        image.bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    image.startAddress = 0x11111111;
    image.size = 8;
    image.crc = 0x2222;
    image.runAddress = 0x33333333;
    image.path = "earlier.hex";
    image.extension = "hex";
    image.buildId = "e1e1e1";
    return image;
}

}  // namespace vesk::image::testing
