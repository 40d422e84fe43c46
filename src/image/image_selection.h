#pragma once
// Choosing an image file: which reader its extension selects, the CRC text,
// and the warnings about an EEPROM image outside the chip's EEPROM window.

#include <cstdint>
#include <optional>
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

enum class ImageFormat { Hex, Bin, Elf, Srec };

// The reader an extension (without the dot) selects, by the window's rule:
// the extension in lower or in upper case, never mixed, so "Hex" selects
// none. hex: Intel HEX; bin: BIN; elf, axf, out: ELF; srec, s19, s28, s37,
// mot: S-record.
std::optional<ImageFormat> FormatOfExtension(std::string_view extension);

// The extensions a reader takes for the image kind, for a refusal text:
// ".hex, .bin, .elf, ... or .mot (lower or upper case)".
std::string ExtensionsTaken(ImageKind kind);

// The command line's names for the formats: "hex", "bin", "elf", "srec".
std::optional<ImageFormat> FormatNamed(std::string_view name);
std::string_view NameOf(ImageFormat format);

// The data image has no BIN reader; every other format serves both images.
bool KindTakes(ImageFormat format, ImageKind kind);

// Whether a reader takes the extension for the image (the data image when
// `asData`).
bool ReaderTakes(std::string_view extension, bool asData);

// Loads image.path with the reader of `format`; NotReloaded when the image
// kind has no reader of that format.
Reload LoadImageAs(FirmwareImage& image, ImageFormat format, ImageKind kind, ImageReport& report);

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
