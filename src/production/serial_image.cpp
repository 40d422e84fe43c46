/*
 * Decides whether a serial number fits a code image and makes one chip's copy that carries it.
 * SerialisedCode does no range checks of its own, so CheckSerialPlacement must have passed for the
 * same settings and image; the shared image is left unchanged.
 */
#include "production/serial_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "image/crc16.h"
#include "production/production_messages.h"

namespace vesk::production {
namespace {

constexpr uint8_t kErased = 0xFF;
// Loaded images are a whole number of words; the extended one stays so.
constexpr uint32_t kImageGranule = 4;

}  // namespace

std::string CheckSerialPlacement(const SerialSettings& serial, const image::FirmwareImage& code) {
    const uint64_t start = code.startAddress;
    const uint64_t end = start + image::FirmwareImage::kCapacity;  // one past the window
    // Summed in 64 bits, so an address near the top of the 32-bit range cannot wrap round and
    // pass.
    if (serial.address < start || uint64_t{serial.address} + serial.bytes > end)
        return fmt::format(msg::kSerialOutsideImage, serial.address, serial.bytes, start, end - 1);
    // Tests only the first number; later ones need their own SerialFits.
    if (!SerialFits(serial.start, serial.bytes))
        return fmt::format(msg::kSerialStartTooBig, serial.start, serial.bytes);
    return {};
}

bool SerialFits(uint64_t number, unsigned bytes) {
    return bytes >= kMaxSerialBytes || number < (uint64_t{1} << (8 * bytes));
}

image::FirmwareImage SerialisedCode(const image::FirmwareImage& code, const SerialSettings& serial,
                                    uint64_t number) {
    image::FirmwareImage copy = code;
    const uint32_t offset = serial.address - code.startAddress;
    const uint32_t end = offset + serial.bytes;
    if (end > copy.size) {
        // Rounds up to whole words: an end of 1021 gives 1024.
        const uint32_t size =
            std::min<uint32_t>((end + kImageGranule - 1) / kImageGranule * kImageGranule,
                               static_cast<uint32_t>(image::FirmwareImage::kCapacity));
        // Fills from the old end, so any gap before the number reads as erased flash.
        std::fill(copy.bytes.begin() + copy.size, copy.bytes.begin() + size, kErased);
        copy.size = size;
    }
    for (unsigned i = 0; i < serial.bytes; ++i)
        copy.bytes[offset + i] = static_cast<uint8_t>(number >> (8 * i));
    // Must come after the number is written and the size is final, as it covers both.
    copy.crc = image::ImageCrc16(std::span<const uint8_t>(copy.bytes.data(), copy.size));
    return copy;
}

}  // namespace vesk::production
