#pragma once
// CRC-16/X-25 (reflected poly 0x1021, init 0xFFFF, final xor 0xFFFF): the
// image CRC the chip checks. "123456789" gives 0x906E.

#include <cstdint>
#include <span>

namespace vesk::image {

// The finished image CRC: register started at 0xFFFF, result xor 0xFFFF.
uint16_t ImageCrc16(std::span<const uint8_t> bytes);

// The raw register step: starts at `initial`, no final xor; a length of 0
// returns `initial`. Lets a caller run the CRC over pieces.
uint16_t ImageCrc16(const uint8_t* data, uint32_t length, uint16_t initial);

}  // namespace vesk::image
