#pragma once
// The HEX and BIN readers that fill a FirmwareImage.
//
// Every reader either completes the load or leaves the target exactly as it
// was: it builds the new image on the side and commits it only at the end.
// A refused file is reported through ImageReport and the reader returns
// false, so the caller can stop the operation that asked for the load.
// The readers never change `path` or `extension`.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

// The file readers: open `path` (normally target.path) and load it.
bool LoadCodeHex(FirmwareImage& target, const std::string& path, ImageReport& report);
bool LoadDataHex(FirmwareImage& target, const std::string& path, ImageReport& report);
bool LoadCodeBin(FirmwareImage& target, const std::string& path, ImageReport& report);

// The same readers over contents already in memory; `name` is the file name
// the messages show.
bool LoadHexText(FirmwareImage& target, std::string_view text, ImageKind kind,
                 std::string_view name, ImageReport& report);
bool LoadBinBytes(FirmwareImage& target, std::span<const uint8_t> data, std::string_view name,
                  ImageReport& report);

}  // namespace vesk::image
