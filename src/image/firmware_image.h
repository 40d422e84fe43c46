#pragma once
// One loaded firmware image: a 1 MiB window of chip memory starting at
// startAddress, of which the first `size` bytes are the image.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_bytes.h"

namespace vesk::image {

struct FirmwareImage {
    static constexpr size_t kCapacity = ImageBytes::kWindowBytes;

    // Zero before the first load; a load fills it with 0xFF first. Copies
    // of an image share these bytes until one is changed.
    ImageBytes bytes;
    uint32_t startAddress = 0;
    uint32_t size = 0;        // a multiple of 4 after a completed load
    uint16_t crc = 0;         // CRC-16/X-25 of the first `size` bytes
    uint32_t runAddress = 0;  // code image only
    // The GNU build ID (lower-case hex) of the ELF file the image came from;
    // empty for every other file.
    std::string buildId;
    // The SHA-256 (lower-case hex) of the file bytes the image was read
    // from, for a job's pin: taken over the very bytes loaded, so a file
    // replaced after the load cannot pass for the one that was programmed.
    // Empty until a file load.
    std::string sha256;
    std::string path;
    std::string extension;
};

// Which image a file is read for: the code image takes a run address, the
// data image ignores it; the HEX texts differ in two messages as well.
enum class ImageKind { Code, Data };

// The code and the data image of one session; the Data and EEPROM kinds share
// dataImage.
struct ImageSet {
    FirmwareImage codeImage;
    FirmwareImage dataImage;
};

}  // namespace vesk::image
