#pragma once
// CRC-16/X-25 (reflected poly 0x1021, init 0xFFFF, final xor 0xFFFF): the
// image CRC the chip checks. "123456789" gives 0x906E.

#include <cstdint>
#include <span>

namespace vesk::image {

uint16_t ImageCrc16(std::span<const uint8_t> bytes);

}  // namespace vesk::image
