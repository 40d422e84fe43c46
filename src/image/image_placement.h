#pragma once
// Where the bytes a reader finds land in a FirmwareImage. Every reader that
// places data at addresses (HEX, ELF, S-record) goes through this one rule:
// the image is 0xFF wherever nothing is placed, it spans at most the 1 MiB
// window, and a finished image is padded with 0xFF to a multiple of 4 and
// carries its CRC.

#include <cstdint>
#include <span>
#include <vector>

#include "image/firmware_image.h"

namespace vesk::image {

// Pads `size` to a multiple of 4 with 0xFF and returns the image CRC of the
// padded bytes; `bytes` must hold at least size + 3 bytes.
uint16_t PadAndCrc(std::span<uint8_t> bytes, uint32_t& size);

class ImagePlacement {
public:
    // The image begins at `start`; the window is start .. start + 1 MiB.
    static ImagePlacement From(uint32_t start);
    // Chip addresses 0 .. 1 MiB are the window; the finished image begins
    // at the lowest address placed.
    static ImagePlacement Absolute();

    enum class Fit { Placed, BelowStart, OutsideWindow };
    // Copies `data` to `address`; a later placement over an earlier one
    // wins. Nothing is placed unless the whole range fits. An empty range
    // places nothing and always fits.
    Fit Place(uint64_t address, std::span<const uint8_t> data);

    bool empty() const { return !placed_; }
    // Where the window begins: the image start, 0 for Absolute.
    uint32_t windowStart() const { return start_; }

    // Moves the finished image into `target` (bytes, start, size, CRC);
    // needs at least one placed byte. The placement is spent afterwards.
    void CommitTo(FirmwareImage& target);

private:
    ImagePlacement(uint32_t start, bool absolute) : start_(start), absolute_(absolute) {}

    std::vector<uint8_t> bytes_;
    uint32_t start_ = 0;
    bool absolute_ = false;
    bool placed_ = false;
    uint64_t lowest_ = 0;
    uint64_t highest_ = 0;  // last byte placed
};

}  // namespace vesk::image
