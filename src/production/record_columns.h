#pragma once
// The column layout both SQL backends share: one row per chip, the images
// spread over code/data/eeprom columns.

#include <array>
#include <string_view>

#include "production/chip_record.h"

namespace vesk::production {

inline constexpr std::array<std::string_view, 3> kImageKinds = {"code", "data", "eeprom"};

// The image of `kind` in the record, or nullptr.
inline const ImageRecord* ImageOfKind(const ChipRecord& record, std::string_view kind) {
    for (const auto& image : record.images)
        if (image.kind == kind) return &image;
    return nullptr;
}

}  // namespace vesk::production
