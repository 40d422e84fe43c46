#pragma once
// Reading an image file whole, for every reader: a folder, a file that does
// not open and a failed read are refused through the report.

#include <cstddef>
#include <optional>
#include <string>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

// At most `limit` bytes of the file at `path` (UTF-8); nullopt once the
// refusal has been reported. The open-failure text is the image kind's own.
std::optional<std::string> ReadImageFile(const std::string& path, ImageKind kind, size_t limit,
                                         ImageReport& report);

}  // namespace vesk::image
