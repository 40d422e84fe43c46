#pragma once
// The ELF reader (32- and 64-bit, little-endian; executables and shared
// objects). The image is the file contents of every loadable segment at its
// physical (load) address, so initialised data that start-up code copies to
// RAM is programmed where it is kept in flash; a segment without file
// contents (.bss) programs nothing, nor do the file's own headers where the
// linker mapped them into a segment ahead of its first section. The code
// image's run address is the entry point. The GNU build ID, when the file has one, goes with the
// image.
//
// A refused file is reported with its reason and the target is left as it
// was. Every offset and size in the file is checked against the file's
// bytes before it is used.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

bool LoadElfBytes(FirmwareImage& target, std::span<const uint8_t> file, ImageKind kind,
                  std::string_view name, ImageReport& report);
bool LoadElf(FirmwareImage& target, const std::string& path, ImageKind kind, ImageReport& report);

}  // namespace vesk::image
