#pragma once
// The Motorola S-record reader: S0 header, S1/S2/S3 data, S5/S6 counts,
// S7/S8/S9 termination with the start address. Every record's checksum is
// checked, and a count record against the data records before it. The
// termination record ends the file; it is optional (srec_cat writes none
// for an image without a start address). The code image's run address is
// the termination record's, when there is one.
// The image begins at the lowest data address.
//
// A refused file is reported with its name and line, and the target is
// left as it was.

#include <string>
#include <string_view>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

bool LoadSrecText(FirmwareImage& target, std::string_view text, ImageKind kind,
                  std::string_view name, ImageReport& report);
bool LoadSrec(FirmwareImage& target, const std::string& path, ImageKind kind, ImageReport& report);

}  // namespace vesk::image
