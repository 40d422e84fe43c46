/*
 * Holds the per-chip facts as constant tables and answers lookups on them. A chip type text leads
 * through ChipFor to its row, and the row then drives the accepted family words, the offered rates
 * and the address formulas. An identity text has its own small rule table. Nothing here changes at
 * run time, so the functions need no locking and no call order, and the rows, spans and pointers
 * they return stay valid for the whole program.
 */
#include "boot/chip_table.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vesk::boot {
namespace {

using std::string_view_literals::operator""sv;

// Each entry after the first needs a row of exactly the same spelling in kRows. Without one,
// ChipFor silently hands out kAnyOther for a type the list offers.
constexpr std::array kMcuTypeList{
    "Select MCU"sv, "RV6107"sv,    "RV610W"sv,    "KT470x"sv,  "KT470xP"sv,
    "KT470xR"sv,    "KT470xS"sv,   "KT470xT"sv,   "KT490xT"sv, "KTM4706"sv,
    "KTN4706"sv,    "HS5540L16"sv, "HS5542L04"sv,
};
constexpr std::array kInitialBauds{"2400"sv,  "4800"sv,  "9600"sv,   "19200"sv,
                                   "38400"sv, "57600"sv, "115200"sv, "256000"sv};

// Both rows with this list open at 38400 and use kSwitch115, so choosing "38400" means staying at
// the opening rate and "115200" is the one choice that switches.
constexpr std::array kSlowBauds{"38400"sv, "115200"sv};
constexpr std::array kEepromChipBauds{"115200"sv, "512000"sv};
constexpr std::array kFastBauds{"9600"sv,   "38400"sv,   "115200"sv, "230400"sv,
                                "460800"sv, "1000000"sv, "2000000"sv};

constexpr std::array kAcceptRv6107{"RV6107"sv};
constexpr std::array kAcceptKt470x{"KT470x"sv};
constexpr std::array kAcceptKt470xP{"KT470xP"sv};
// An identity that starts "KT490x_" gives the family word "KT490x", which differs from the listed
// name "KT490xT". Without this entry that type would refuse its own boot loader.
constexpr std::array kAcceptKt490x{"KT490x"sv};
constexpr std::span<const std::string_view> kNone{};

using IK = InfoBlockFormula::Kind;
// Example: flash size code 3 gives F = 8192 << 3 = 65536, so BelowEnd(20) lands at 65516 (0xFFEC).
constexpr InfoBlockFormula BelowEnd(uint32_t v) { return {IK::BelowFlashEnd, v}; }
constexpr InfoBlockFormula FixedAt(uint32_t v) { return {IK::Fixed, v}; }
constexpr InfoBlockFormula kKeepInfo{IK::Unchanged, 0};
// The braces follow the member order of ImageBaseFormula: unchanged, addStart, base. Reordering
// those members would change every row without a compile error for the two flags.
constexpr ImageBaseFormula StartPlus(uint32_t base) { return {false, true, base}; }
constexpr ImageBaseFormula Only(uint32_t base) { return {false, false, base}; }
// Relies on the default unchanged = true, so AddressesFor keeps the previous base.
constexpr ImageBaseFormula kKeepBase{};

constexpr auto kSwitch115 = SwitchRule::Only115200Command;
constexpr auto kSetBaud = SwitchRule::SetBaudCommand;

// F - 512 + 492, F - 512 + 484, F - 512 + 4 and F - 2048 + 2020 as the
// boot loaders place their blocks: 20, 28, 508 and 28 bytes below the end.
// clang-format off
constexpr std::array kRows{
    //       type         listed  baud    switch     info block             image base              bauds             eeprom accepts
    ChipRow{"RV6107"sv,    true, 38400,  kSwitch115, BelowEnd(20),          StartPlus(0x1000),      kSlowBauds,       false, kNone},
    ChipRow{"RV610W"sv,    true, 115200, kSetBaud,   BelowEnd(28),          StartPlus(0x1000),      kEepromChipBauds, true,  kNone},
    ChipRow{"KT470x"sv,    true, 115200, kSetBaud,   BelowEnd(508),         Only(0x10000000),       kFastBauds,       false, kNone},
    ChipRow{"KT470xP"sv,   true, 115200, kSetBaud,   BelowEnd(20),          StartPlus(0x10000000),  kFastBauds,       false, kNone},
    ChipRow{"KT470xR"sv,   true, 115200, kSetBaud,   BelowEnd(28),          StartPlus(0x10000000),  kFastBauds,       false, kNone},
    ChipRow{"KT470xS"sv,   true, 115200, kSetBaud,   BelowEnd(20),          StartPlus(0x10000000),  kFastBauds,       false, kNone},
    ChipRow{"KT470xT"sv,   true, 115200, kSetBaud,   BelowEnd(20),          StartPlus(0x10000000),  kFastBauds,       false, kNone},
    ChipRow{"KT490xT"sv,   true, 115200, kSetBaud,   FixedAt(0x040001EC),   StartPlus(0x08000000),  kFastBauds,       false, kAcceptKt490x},
    ChipRow{"KTM4706"sv,   true, 115200, kSetBaud,   kKeepInfo,             kKeepBase,              kFastBauds,       false, kNone},
    ChipRow{"KTN4706"sv,   true, 115200, kSetBaud,   kKeepInfo,             kKeepBase,              kFastBauds,       false, kNone},
    ChipRow{"HS5540L16"sv, true, 115200, kSetBaud,   BelowEnd(20),          StartPlus(0x10000000),  kFastBauds,       false, kAcceptKt470xP},
    ChipRow{"HS5542L04"sv, true, 38400,  kSwitch115, BelowEnd(20),          StartPlus(0x1000),      kSlowBauds,       false, kAcceptRv6107},
    ChipRow{"KTM470x"sv,   false, 115200, kSetBaud,  BelowEnd(508),         Only(0x10000000),       kFastBauds,       false, kAcceptKt470x},
    ChipRow{"KTN470x"sv,   false, 115200, kSetBaud,  BelowEnd(508),         Only(0x10000000),       kFastBauds,       false, kAcceptKt470x},
};
// Kept outside kRows so that ChipRows() does not list it. With no extra family words, an unknown
// type is accepted only when the boot loader's family word equals the type text itself.
constexpr ChipRow kAnyOther{""sv,   false, 115200, kSetBaud,   kKeepInfo,             kKeepBase,              kFastBauds,       false, kNone};

// The whole identity has to match, version included. The first rule makes such a boot loader count
// as "RV6107", which the types RV6107 and HS5542L04 accept. The second sets size code 3, that is
// 65536 bytes of flash.
constexpr std::array kIdentityRules{
    IdentityRule{"RV6108_Boot_V1.0"sv, "RV6107"sv,     std::nullopt, false},
    IdentityRule{"KT470x_Boot_V1.0"sv, std::nullopt,   uint8_t{3},   true},
    IdentityRule{"KT490x_Boot_V1.0"sv, std::nullopt,   std::nullopt, true},
};
// clang-format on

}  // namespace

std::span<const std::string_view> McuTypeList() { return kMcuTypeList; }
std::span<const std::string_view> InitialBaudList() { return kInitialBauds; }
std::span<const ChipRow> ChipRows() { return kRows; }

// The comparison is exact and case-sensitive. The result is a reference to static data in either
// case, so callers need no null check, but they can't tell an unknown type from the row alone;
// IsListedChip answers that.
const ChipRow& ChipFor(std::string_view type) {
    auto it =
        std::find_if(kRows.begin(), kRows.end(), [&](const ChipRow& r) { return r.type == type; });
    return it == kRows.end() ? kAnyOther : *it;
}

bool IsListedChip(std::string_view type) {
    return type != kNoChipEntry &&
           std::find(kMcuTypeList.begin(), kMcuTypeList.end(), type) != kMcuTypeList.end();
}

// Compares text, not numbers: "0115200" is not offered, although ParseBaudText would read it as
// 115200.
bool OffersBaud(const ChipRow& row, std::string_view baudText) {
    return std::find(row.baudList.begin(), row.baudList.end(), baudText) != row.baudList.end();
}

const IdentityRule* IdentityRuleFor(std::string_view identity) {
    auto it = std::find_if(kIdentityRules.begin(), kIdentityRules.end(),
                           [&](const IdentityRule& r) { return r.identity == identity; });
    return it == kIdentityRules.end() ? nullptr : &*it;
}

bool FamilyAccepted(std::string_view chipType, std::string_view familyWord) {
    // Has to come before the equality test, or an empty chip type would match an empty family word
    // and pass.
    if (familyWord.empty()) return false;
    if (familyWord == chipType) return true;
    // Example: "HS5540L16" passes with the word "KT470xP". The relation is one-way, so "KT470xP"
    // does not accept "HS5540L16".
    const auto& accepts = ChipFor(chipType).alsoAccepts;
    return std::find(accepts.begin(), accepts.end(), familyWord) != accepts.end();
}

// Example: KT470xP with size code 3 and S = 0x3000 gives the information block at 65536 - 20 =
// 0xFFEC and the image base 0x10000000 + 0x3000 = 0x10003000.
ConnectAddresses AddressesFor(const ChipRow& row, uint8_t flashSizeCode, uint32_t codeStart,
                              ConnectAddresses previous) {
    // Starting from the previous values lets the Unchanged cases simply do nothing.
    ConnectAddresses out = previous;
    switch (row.infoBlock.kind) {
        case IK::Unchanged:
            break;
        case IK::BelowFlashEnd:
            out.infoBlockAddress = FlashSize(flashSizeCode) - row.infoBlock.value;
            break;
        case IK::Fixed:
            out.infoBlockAddress = row.infoBlock.value;
            break;
    }
    // Rows made with Only() ignore codeStart: KT470x gets 0x10000000 wherever the image starts.
    if (!row.imageBase.unchanged)
        out.imageBaseAddress = row.imageBase.base + (row.imageBase.addStart ? codeStart : 0u);
    return out;
}

std::optional<uint32_t> ParseBaudText(std::string_view text) {
    // Signs, blanks and units are refused here, before any conversion. Leading zeros pass.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "4294967296" is all digits but does not fit 32 bits, so from_chars reports an error. Zero
    // converts well and is refused separately, because it is no usable rate.
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

}  // namespace vesk::boot
