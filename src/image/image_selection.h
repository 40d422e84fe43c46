#pragma once
// Choosing an image file: which reader its extension selects, the CRC text,
// and the warnings about an EEPROM image outside the chip's EEPROM window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

// The file name's extension without the dot ("HEX" for "fw.HEX"), or "".
std::string ExtensionOf(std::string_view path);

// "%.4X": four upper-case hex digits.
std::string CrcText(uint16_t crc);

enum class Reload {
    Loaded,       // the file's contents are the image now
    Failed,       // the reader refused the file; the image is as before
    NotReloaded,  // no reader takes the extension; the image is as before
};

// Whether a reader takes the extension: the code image's "hex"/"HEX" and
// "bin"/"BIN", the data image's "hex"/"HEX" only (exact case).
bool ReaderTakes(std::string_view extension, bool asData);

// Loads image.path by image.extension, by the rule above.
Reload ReloadCodeImage(FirmwareImage& image, ImageReport& report);
Reload ReloadDataImage(FirmwareImage& image, ImageReport& report);

// The EEPROM window is 0x8A00..0x8DFF and holds 512 bytes: the warnings an
// image outside it earns, start address first.
inline constexpr uint32_t kEepromWindowStart = 0x8A00;
inline constexpr uint32_t kEepromWindowEnd = 0x8E00;  // first address past it
inline constexpr uint32_t kEepromBytes = 512;
std::vector<std::string_view> EepromWarnings(const FirmwareImage& data);

}  // namespace vesk::image
