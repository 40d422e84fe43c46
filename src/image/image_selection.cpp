/*
 * Maps a path's extension to a format, checks that the format suits the code or data image, and
 * hands the file's contents to the matching reader. The reload functions take the format from the
 * image's stored extension, while LoadImageAs takes it from the caller; both end in the same load
 * path. The digest is stored last, so a refused file leaves the old one in place. The EEPROM
 * warnings are separate from loading and reject nothing themselves.
 */
#include "image/image_selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

#include "image/elf_reader.h"
#include "image/image_file.h"
#include "image/image_loader.h"
#include "image/image_messages.h"
#include "image/sha256.h"
#include "image/srec_reader.h"

namespace vesk::image {

// The part after the last dot counts, so "fw.v2.hex" gives "hex". A name that is just a leading
// dot and text, such as ".hex", has no extension by the filesystem library's rule and gives "".
std::string ExtensionOf(std::string_view path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

std::string CrcText(uint16_t crc) {
    // Four digits and the terminating null fit with room to spare; 0x2F becomes "002F".
    char text[8];
    std::snprintf(text, sizeof text, "%.4X", unsigned{crc});
    return text;
}

namespace {

struct FormatRow {
    std::string_view extension;  // lower case
    ImageFormat format;
};
// The row order is also the order in which ExtensionsTaken lists them. Entries must be lower case,
// because IsUpperOf derives the upper-case form from them.
constexpr FormatRow kExtensions[] = {
    {"hex", ImageFormat::Hex},  {"bin", ImageFormat::Bin},  {"elf", ImageFormat::Elf},
    {"axf", ImageFormat::Elf},  {"out", ImageFormat::Elf},  {"srec", ImageFormat::Srec},
    {"s19", ImageFormat::Srec}, {"s28", ImageFormat::Srec}, {"s37", ImageFormat::Srec},
    {"mot", ImageFormat::Srec},
};

struct NameRow {
    std::string_view name;
    ImageFormat format;
};
constexpr NameRow kNames[] = {
    {"hex", ImageFormat::Hex},
    {"bin", ImageFormat::Bin},
    {"elf", ImageFormat::Elf},
    {"srec", ImageFormat::Srec},
};

// The four-iterator std::equal also compares lengths, so a prefix does not match. Digits must
// match unchanged: "S19" matches "s19", while "Hex" fails at its 'e'.
bool IsUpperOf(std::string_view upper, std::string_view lower) {
    return std::equal(upper.begin(), upper.end(), lower.begin(), lower.end(), [](char u, char l) {
        return u == (l >= 'a' && l <= 'z' ? static_cast<char>(l - 'a' + 'A') : l);
    });
}

}  // namespace

std::optional<ImageFormat> FormatOfExtension(std::string_view extension) {
    for (const auto& row : kExtensions)
        if (extension == row.extension || IsUpperOf(extension, row.extension)) return row.format;
    return std::nullopt;
}

std::string ExtensionsTaken(ImageKind kind) {
    std::vector<std::string_view> taken;
    for (const auto& row : kExtensions)
        if (KindTakes(row.format, kind)) taken.push_back(row.extension);
    std::string text;
    // The first entry gets no separator, the last gets " or " and those between get a comma.
    // Testing i == 0 first keeps a list of one free of " or ".
    for (size_t i = 0; i < taken.size(); ++i)
        text += fmt::format("{}.{}", i == 0 ? "" : i + 1 == taken.size() ? " or " : ", ", taken[i]);
    return text + " (lower or upper case)";
}

std::optional<ImageFormat> FormatNamed(std::string_view name) {
    for (const auto& row : kNames)
        if (name == row.name) return row.format;
    return std::nullopt;
}

std::string_view NameOf(ImageFormat format) {
    for (const auto& row : kNames)
        if (row.format == format) return row.name;
    return {};
}

bool KindTakes(ImageFormat format, ImageKind kind) {
    return format != ImageFormat::Bin || kind == ImageKind::Code;
}

// An unknown extension gives false before the kind is looked at; "bin" gives true for code and
// false for data.
bool ReaderTakes(std::string_view extension, bool asData) {
    const auto format = FormatOfExtension(extension);
    return format && KindTakes(*format, asData ? ImageKind::Data : ImageKind::Code);
}

Reload LoadImageAs(FirmwareImage& image, ImageFormat format, ImageKind kind, ImageReport& report) {
    // Checked before the file is opened, so this outcome adds nothing to the report.
    if (!KindTakes(format, kind)) return Reload::NotReloaded;
    // The file is read once: the reader and the digest see the same bytes.
    // One byte past the capacity tells a BIN file too large for the window.
    const size_t limit = format == ImageFormat::Bin ? FirmwareImage::kCapacity + 1 : SIZE_MAX;
    const std::optional<std::string> contents = ReadImageFile(image.path, kind, limit, report);
    if (!contents) return Reload::Failed;
    // A view into `contents`, not a copy: the string must stay alive and unchanged until the
    // digest is taken.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(contents->data()),
                                         contents->size());
    bool loaded = false;
    switch (format) {
        case ImageFormat::Hex:
            loaded = LoadHexText(image, *contents, kind, image.path, report);
            break;
        case ImageFormat::Bin:
            loaded = LoadBinBytes(image, bytes, image.path, report);
            break;
        case ImageFormat::Elf:
            loaded = LoadElfBytes(image, bytes, kind, image.path, report);
            break;
        case ImageFormat::Srec:
            loaded = LoadSrecText(image, *contents, kind, image.path, report);
            break;
    }
    if (!loaded) return Reload::Failed;
    // The digest covers the file's raw bytes, not the decoded image, so the same image stored as
    // HEX and as BIN has two different digests.
    image.sha256 = Sha256Text(Sha256(bytes));
    return Reload::Loaded;
}

namespace {
Reload ReloadByExtension(FirmwareImage& image, ImageKind kind, ImageReport& report) {
    // The extension comes from the image's own field, not from its path, so the two must be kept
    // in step by whoever sets them.
    const auto format = FormatOfExtension(image.extension);
    return format ? LoadImageAs(image, *format, kind, report) : Reload::NotReloaded;
}
}  // namespace

Reload ReloadCodeImage(FirmwareImage& image, ImageReport& report) {
    return ReloadByExtension(image, ImageKind::Code, report);
}

Reload ReloadDataImage(FirmwareImage& image, ImageReport& report) {
    return ReloadByExtension(image, ImageKind::Data, report);
}

std::vector<std::string_view> EepromWarnings(const FirmwareImage& data) {
    std::vector<std::string_view> warnings;
    // The end bound is exclusive: 0x8DFF passes and 0x8E00 earns the warning. This test and the
    // size test are independent, so one image can earn both.
    if (data.startAddress < kEepromWindowStart || data.startAddress >= kEepromWindowEnd) {
        warnings.emplace_back(msg::kEepromStartError);
    }
    // Exactly 512 bytes pass; 513 do not.
    if (data.size > kEepromBytes) warnings.emplace_back(msg::kEepromSizeError);
    return warnings;
}

}  // namespace vesk::image
