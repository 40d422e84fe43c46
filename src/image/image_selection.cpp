#include "image/image_selection.h"

#include <cstdio>
#include <filesystem>

#include "image/image_loader.h"
#include "image/image_messages.h"

namespace vesk::image {

std::string ExtensionOf(std::string_view path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

std::string CrcText(uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "%.4X", unsigned{crc});
    return text;
}

bool ReaderTakes(std::string_view extension, bool asData) {
    return IsHexExtension(extension) || (!asData && IsBinExtension(extension));
}

Reload ReloadCodeImage(FirmwareImage& image, ImageReport& report) {
    if (IsHexExtension(image.extension)) {
        return LoadCodeHex(image, image.path, report) ? Reload::Loaded : Reload::Failed;
    }
    if (IsBinExtension(image.extension)) {
        return LoadCodeBin(image, image.path, report) ? Reload::Loaded : Reload::Failed;
    }
    return Reload::NotReloaded;
}

Reload ReloadDataImage(FirmwareImage& image, ImageReport& report) {
    if (!IsHexExtension(image.extension)) return Reload::NotReloaded;
    return LoadDataHex(image, image.path, report) ? Reload::Loaded : Reload::Failed;
}

std::vector<std::string_view> EepromWarnings(const FirmwareImage& data) {
    std::vector<std::string_view> warnings;
    if (data.startAddress < kEepromWindowStart || data.startAddress >= kEepromWindowEnd) {
        warnings.emplace_back(msg::kEepromStartError);
    }
    if (data.size > kEepromBytes) warnings.emplace_back(msg::kEepromSizeError);
    return warnings;
}

}  // namespace vesk::image
