#pragma once
// What one connection is asked for and what it learns: the choices a front
// end makes before Open, and the facts of the chip it caught, which every
// later step of the cycle takes as an argument.

#include <cstdint>
#include <string>

#include "boot/chip_table.h"

namespace vesk::boot {

// The choices of one Open: chip type, port name (entry up to its first blank)
// and baud text.
struct ChipSelection {
    std::string chipType;
    std::string portName;
    std::string baudText;
};

// A connected chip: the type it was accepted as, the flash size code its
// identity gave, and where its information block and run address go.
struct ConnectedChip {
    std::string chipType;
    uint8_t flashSizeCode = 0;
    ConnectAddresses addresses{0, 0};
};

}  // namespace vesk::boot
