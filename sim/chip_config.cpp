/*
 * Holds the per-type defaults of the simulated chips and turns fault text into Fault values. One
 * constant table answers the type lookups: the Default functions and OpeningBaud fall back to
 * fixed values for a type it does not list, and IsKnownChipType is what tells such a type apart.
 * The Effective functions put a configured value ahead of the table's, and ChipSim calls them at
 * construction. ParseFault does not use that table; it splits its text at colons and checks the
 * parts against a second table of accepted forms.
 */
#include "sim/chip_config.h"

#include <algorithm>
#include <charconv>

#include "sim/messages.h"

namespace vesk::sim {
namespace {

struct ChipRow {
    const char* type;
    const char* identity;  // nullptr: "<TYPE>_Boot_V1.0"
    uint32_t openingBaud;
    // Power of two over 8 KiB: code 2 means 8192 << 2 = 32 KiB, code 4 means 128 KiB.
    uint8_t flashSizeCode;
};

// The boot loaders this simulator stands in for. Types that share a boot
// loader with another family report that family's identity.
constexpr ChipRow kChips[] = {
    {"RV6107", "RV6108_Boot_V1.0", 38400, 2},
    {"RV610W", nullptr, 115200, 3},
    {"KT470x", nullptr, 115200, 3},
    {"KT470xP", nullptr, 115200, 3},
    {"KT470xR", nullptr, 115200, 3},
    {"KT470xS", nullptr, 115200, 3},
    {"KT470xT", nullptr, 115200, 3},
    {"KT490xT", "KT490x_Boot_V1.0", 115200, 4},
    {"KTM4706", nullptr, 115200, 3},
    {"KTN4706", nullptr, 115200, 3},
    {"KTM470x", "KT470x_Boot_V1.0", 115200, 3},
    {"KTN470x", "KT470x_Boot_V1.0", 115200, 3},
    {"HS5540L16", "KT470xP_Boot_V1.0", 115200, 3},
    {"HS5542L04", "RV6108_Boot_V1.0", 38400, 2},
};

constexpr uint32_t kDefaultOpeningBaud = 115200;
constexpr uint8_t kDefaultCode = 3;

// The whole name must match, case included, so "KT470xP" never finds the "KT470x" row.
const ChipRow* FindChip(std::string_view type) {
    for (const auto& row : kChips) {
        if (type == row.type) return &row;
    }
    return nullptr;
}

bool ParseNumber(std::string_view text, uint32_t& out, int base = 10) {
    // from_chars does not accept a 0x prefix, so it is cut off first. A bare "0x" keeps it, stops
    // at the x and is refused by the end check below.
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // Reaching the end refuses trailing text such as "12ms"; a number above 32 bits fails through
    // ec.
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        // On the last round colon is npos and substr cuts the huge count to what is left. Empty
        // text still gives one empty part, so parts[0] exists for any input.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view faultText, std::string& error) {
    struct Form {
        const char* name;
        Fault::Kind kind;
        bool hasFrame;
        bool hasValue;
        int valueBase;
        uint32_t valueMax;
    };
    static constexpr Form kForms[] = {
        {"drop", Fault::Kind::Drop, true, false, 10, 0},
        {"corrupt", Fault::Kind::Corrupt, true, false, 10, 0},
        {"short", Fault::Kind::Short, true, false, 10, 0},
        {"delay", Fault::Kind::Delay, true, true, 10, 600000},
        {"status", Fault::Kind::Status, true, true, 16, 0xFF},
        {"noise", Fault::Kind::Noise, false, true, 10, 1u << 20},
        {"deaf-after-switch", Fault::Kind::DeafAfterSwitch, false, false, 10, 0},
        {"unplug", Fault::Kind::Unplug, false, true, 10, UINT32_MAX},
    };
    auto fail = [&](const char* why) {
        error = std::string(messages::kBadFault) + std::string(faultText) + "\": " + why;
        return std::nullopt;
    };
    const auto parts = Split(faultText);
    for (const auto& form : kForms) {
        if (parts[0] != form.name) continue;
        // A surplus part is refused like a missing one: "delay:3:250" needs 1 + 1 + 1 = 3 parts,
        // "noise:20" needs 2.
        const size_t expected = 1 + (form.hasFrame ? 1 : 0) + (form.hasValue ? 1 : 0);
        if (parts.size() != expected) return fail(messages::kFaultSyntax);
        Fault fault;
        fault.kind = form.kind;
        size_t next = 1;
        if (form.hasFrame) {
            if (!ParseNumber(parts[next++], fault.frame)) return fail(messages::kFaultSyntax);
            // ChipSim numbers frames from 1, so a fault on frame 0 would never fire.
            if (fault.frame == 0) return fail(messages::kFrameIndexZero);
        }
        if (form.hasValue) {
            // next is 2 after a frame number and 1 without one. "status:2:1F" is read in base 16
            // and gives 31, while "status:2:100" gives 256, above the limit of 0xFF.
            if (!ParseNumber(parts[next], fault.value, form.valueBase) ||
                fault.value > form.valueMax) {
                return fail(messages::kFaultSyntax);
            }
        }
        return fault;
    }
    return fail(messages::kFaultSyntax);
}

std::string DefaultIdentity(std::string_view chipType) {
    const ChipRow* row = FindChip(chipType);
    if (row && row->identity) return row->identity;
    return std::string(chipType) + "_Boot_V1.0";
}

uint32_t OpeningBaud(std::string_view chipType) {
    const ChipRow* row = FindChip(chipType);
    return row ? row->openingBaud : kDefaultOpeningBaud;
}

uint8_t DefaultFlashSizeCode(std::string_view chipType) {
    const ChipRow* row = FindChip(chipType);
    return row ? row->flashSizeCode : kDefaultCode;
}

const std::vector<std::string>& KnownChipTypes() {
    // Built from the table on the first call; later calls return the same list.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> out;
        for (const auto& row : kChips) out.emplace_back(row.type);
        return out;
    }();
    return types;
}

bool IsKnownChipType(std::string_view chipType) { return FindChip(chipType) != nullptr; }

std::string EffectiveIdentity(const ChipConfig& config) {
    return config.identity.empty() ? DefaultIdentity(config.chipType) : config.identity;
}

uint8_t EffectiveFlashSizeCode(const ChipConfig& config) {
    // 0xFF means "not configured", so it cannot be chosen as a real code.
    return config.flashSizeCode == kFlashSizeCodeDefault ? DefaultFlashSizeCode(config.chipType)
                                                         : config.flashSizeCode;
}

uint64_t FlashSizeBytes(uint8_t flashSizeCode) {
    // 8192 << 19 is already the whole 32-bit address space.
    return uint64_t{8192} << std::min<uint8_t>(flashSizeCode, 19);
}

}  // namespace vesk::sim
