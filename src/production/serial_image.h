#pragma once
// A chip's own copy of the code image: the shared image with the chip's
// serial number written little-endian at its address, the image extended
// with 0xFF when the number lies past its end, and the CRC recomputed, so the
// information block and the chip's verify match exactly what was written.

#include <cstdint>
#include <string>

#include "image/firmware_image.h"
#include "production/job_file.h"

namespace vesk::production {

// "" when the number fits: the address lies at or after the image's start
// and the number's last byte inside its 1 MiB window; the refusal otherwise.
std::string CheckSerialPlacement(const SerialSettings& serial, const image::FirmwareImage& code);

// Whether `number` can be written in `bytes` bytes.
bool SerialFits(uint64_t number, unsigned bytes);

// The code image as this chip gets it. Placement must have been checked.
image::FirmwareImage SerialisedCode(const image::FirmwareImage& code, const SerialSettings& serial,
                                    uint64_t number);

}  // namespace vesk::production
