#include "image/image_placement.h"

#include <algorithm>
#include <cstring>

#include "image/crc16.h"

namespace vesk::image {

namespace {
constexpr uint64_t kCapacity = FirmwareImage::kCapacity;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
}  // namespace

uint16_t PadAndCrc(std::span<uint8_t> bytes, uint32_t& size) {
    while (size % 4 != 0) bytes[size++] = 0xFF;
    return ImageCrc16(std::span<const uint8_t>(bytes.data(), size));
}

ImagePlacement ImagePlacement::From(uint32_t start) { return ImagePlacement(start, false); }

ImagePlacement ImagePlacement::Absolute() { return ImagePlacement(0, true); }

ImagePlacement::Fit ImagePlacement::Place(uint64_t address, std::span<const uint8_t> data) {
    if (data.empty()) return Fit::Placed;
    if (address < start_) return Fit::BelowStart;
    const uint64_t index = address - start_;
    if (index > kCapacity || data.size() > kCapacity - index) return Fit::OutsideWindow;
    // Chip addresses are 32 bits: an image never runs past the last one.
    if (address + data.size() > kAddressSpace) return Fit::OutsideWindow;
    // The side buffer is only needed once there is data to place.
    if (bytes_.empty()) bytes_.assign(kCapacity, 0xFF);
    std::memcpy(bytes_.data() + index, data.data(), data.size());
    const uint64_t last = address + data.size() - 1;
    if (!placed_ || last > highest_) highest_ = last;
    if (!placed_ || address < lowest_) lowest_ = address;
    placed_ = true;
    return Fit::Placed;
}

void ImagePlacement::CommitTo(FirmwareImage& target) {
    if (absolute_ && lowest_ != 0) {
        // The window held the data at its own addresses; move the image down
        // so it begins at the lowest byte, and leave no stale copy behind.
        const uint64_t length = highest_ - lowest_ + 1;
        std::memmove(bytes_.data(), bytes_.data() + lowest_, length);
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(length), bytes_.end(), 0xFF);
        start_ = static_cast<uint32_t>(lowest_);
    }
    uint32_t size = static_cast<uint32_t>(highest_ - start_ + 1);
    const uint16_t crc = PadAndCrc(bytes_, size);
    target.bytes.assign(std::move(bytes_));
    target.startAddress = start_;
    target.size = size;
    target.crc = crc;
}

}  // namespace vesk::image
