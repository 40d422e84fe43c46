#pragma once
// Everything that differs between MCU types, as data: one row per type. The
// rest of the code asks this table and never compares chip names itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::boot {

// How the boot loader is moved from the opening rate to the chosen one.
enum class SwitchRule {
    // CMD_SWITCH_115200, and only when the chosen rate is "115200".
    Only115200Command,
    // CMD_SET_BAUD with the chosen rate, unless it is "115200".
    SetBaudCommand,
};

// Chip address of the download's information block.
struct InfoBlockFormula {
    enum class Kind { Unchanged, BelowFlashEnd, Fixed };
    Kind kind = Kind::Unchanged;
    // BelowFlashEnd: F - value, F = 8192 << flashSizeCode. Fixed: value.
    uint32_t value = 0;
};

// Base the information block adds to the code image's start address S.
struct ImageBaseFormula {
    bool unchanged = true;
    bool addStart = false;  // S + base, else base alone
    uint32_t base = 0;
};

struct ChipRow {
    std::string_view type;
    bool listed;  // offered in the MCU Type list
    uint32_t openingBaud;
    SwitchRule switchRule;
    InfoBlockFormula infoBlock;
    ImageBaseFormula imageBase;
    std::span<const std::string_view> baudList;  // the Baud Rate list's entries
    bool hasEeprom;
    // Family words accepted besides the type's own name.
    std::span<const std::string_view> alsoAccepts;
};

// Identities whose boot loaders need a fix-up or behave differently.
struct IdentityRule {
    std::string_view identity;
    std::optional<std::string_view> familyWord;  // replaces the text before "_"
    std::optional<uint8_t> flashSizeCode;        // replaces reply byte 22
    bool suppressesBaudSwitch = false;           // the link stays at the opening rate
};

inline constexpr std::string_view kNoChipEntry = "Select MCU";
inline constexpr std::string_view kDefaultBaudText = "115200";
inline constexpr uint32_t kBaud115200 = 115200;

// The MCU Type list in its order, "Select MCU" first.
std::span<const std::string_view> McuTypeList();
// The Baud Rate list as the window starts, before any MCU Type choice.
std::span<const std::string_view> InitialBaudList();
// Every row, listed types first in list order.
std::span<const ChipRow> ChipRows();

// The row of `type`; an unknown type (and "Select MCU") gets the row of the
// "any other" chips: 115200, CMD_SET_BAUD, addresses unchanged, no EEPROM.
const ChipRow& ChipFor(std::string_view type);
// Whether `type` is a chip of the MCU Type list ("Select MCU" is not): the
// check of every front end that takes a chip type as text.
bool IsListedChip(std::string_view type);
// Whether the Baud Rate list of `row` offers `baudText`.
bool OffersBaud(const ChipRow& row, std::string_view baudText);
// The identity's rule, if it has one.
const IdentityRule* IdentityRuleFor(std::string_view identity);

// Whether a boot loader of `familyWord` may be programmed as `chipType`.
// An empty family word (no identity read) never passes.
bool FamilyAccepted(std::string_view chipType, std::string_view familyWord);

// Flash size in bytes: 8192 << code, shift taken modulo 32, 32-bit wrap.
constexpr uint32_t FlashSize(uint8_t flashSizeCode) {
    return uint32_t{8192} << (flashSizeCode % 32u);
}

struct ConnectAddresses {
    uint32_t infoBlockAddress;
    uint32_t imageBaseAddress;
};
// The addresses after a connection of `row`, from the previous values (kept
// where the row says unchanged), the flash size code and S.
ConnectAddresses AddressesFor(const ChipRow& row, uint8_t flashSizeCode, uint32_t codeStart,
                              ConnectAddresses previous);

// Decimal baud text to a rate: digits only, 1 to 4294967295. nullopt otherwise.
std::optional<uint32_t> ParseBaudText(std::string_view text);

}  // namespace vesk::boot
