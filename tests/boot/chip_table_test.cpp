/*
 * Pins the per-chip data that the rest of the boot code looks up by chip type: flash addresses,
 * accepted family words, opening rates, offered baud lists and identity rules. Address and family
 * checks run as parameter tables, while the other tests compare whole lists or walk ChipRows(), so
 * a newly added row is checked too. Lookups take plain texts and match them exactly, which the
 * cases with other letter case or an extra blank hold in place.
 */
#include "boot/chip_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::boot {
namespace {

// Copies the views into owned strings so that a list can be compared, order included, with a
// literal vector.
std::vector<std::string> Texts(std::span<const std::string_view> list) {
    return {list.begin(), list.end()};
}

// The flash code and code start are inputs to the address formula; info and base are the addresses
// expected from it.
struct AddressCase {
    const char* name;
    const char* chip;
    uint8_t flashCode;
    uint32_t codeStart;
    uint32_t info;
    uint32_t base;
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, FollowsTheChipsFormula) {
    const auto& c = GetParam();
    // The last argument holds the earlier addresses. Its two marker values come back untouched for
    // a chip type that has no formula, which the KTM4706 and XYZ cases rely on.
    const auto a = AddressesFor(ChipFor(c.chip), c.flashCode, c.codeStart, {0xAAAA, 0xBBBB});
    EXPECT_EQ(a.infoBlockAddress, c.info);
    EXPECT_EQ(a.imageBaseAddress, c.base);
}

// The flash size is 8192 shifted left by the flash code, and the info block lies a fixed distance
// below its end. For KT470xP with code 3 that is 0x10000 - 20 = 0xFFEC; for RV610W with code 2 it
// is 0x8000 - 28 = 0x7FE4. The code start is added to the base, as in 0x1000 + 0x200 = 0x1200 for
// HS5542L04, but KT470x ignores it. KT490xT has a fixed info address whatever the flash code.
INSTANTIATE_TEST_SUITE_P(
    Chips, AddressTest,
    ::testing::Values(AddressCase{"Kt470xIgnoresStart", "KT470x", 3, 0x4000, 0xFE04, 0x10000000},
                      AddressCase{"Ktn470xAsKt470x", "KTN470x", 3, 0, 0xFE04, 0x10000000},
                      AddressCase{"Rv6107FlashCode0", "RV6107", 0, 0, 0x1FEC, 0x1000},
                      AddressCase{"Hs5542l04AsRv6107", "HS5542L04", 1, 0x200, 0x3FEC, 0x1200},
                      AddressCase{"Rv610w", "RV610W", 2, 0, 0x7FE4, 0x1000},
                      AddressCase{"Kt470xR", "KT470xR", 4, 0, 0x1FFE4, 0x10000000},
                      AddressCase{"Kt470xPAddsStart", "KT470xP", 3, 0x2000, 0xFFEC, 0x10002000},
                      AddressCase{"Hs5540l16", "HS5540L16", 3, 0, 0xFFEC, 0x10000000},
                      AddressCase{"Kt490xTFixed", "KT490xT", 9, 0x100, 0x040001EC, 0x08000100},
                      AddressCase{"Kt490xTFixedAnyCode", "KT490xT", 0, 0, 0x040001EC, 0x08000000},
                      AddressCase{"Ktm4706Unchanged", "KTM4706", 3, 0x100, 0xAAAA, 0xBBBB},
                      AddressCase{"UnknownUnchanged", "XYZ", 3, 0x100, 0xAAAA, 0xBBBB},
                      // 8192 << 19 wraps to 0 in 32 bits; the shift count is taken mod 32.
                      AddressCase{"FlashSizeWraps", "KT470xS", 19, 0, 0xFFFFFFEC, 0x10000000},
                      AddressCase{"ShiftModulo32", "KT470xS", 32, 0, 8192 - 20, 0x10000000}),
    [](const auto& info) { return std::string(info.param.name); });

struct FamilyCase {
    const char* chip;
    const char* family;
    bool accepted;
};

class FamilyTest : public ::testing::TestWithParam<FamilyCase> {};

// The relation runs one way: the chosen type HS5542L04 accepts the family RV6107, but RV6107 does
// not accept HS5542L04. Two empty texts are equal and still refused, so a missing identity cannot
// pass as a match.
TEST_P(FamilyTest, AcceptsOnlyEqualTextsAndTheListedPairs) {
    const auto& c = GetParam();
    EXPECT_EQ(FamilyAccepted(c.chip, c.family), c.accepted) << c.chip << " / " << c.family;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, FamilyTest,
    ::testing::Values(
        FamilyCase{"KT470xP", "KT470xP", true}, FamilyCase{"KTN470x", "KT470x", true},
        FamilyCase{"KTM470x", "KT470x", true}, FamilyCase{"HS5540L16", "KT470xP", true},
        FamilyCase{"HS5542L04", "RV6107", true}, FamilyCase{"KT490xT", "KT490x", true},
        FamilyCase{"RV6107", "RV6107", true}, FamilyCase{"KT470xP", "KT470x", false},
        FamilyCase{"KT470x", "KT470xP", false}, FamilyCase{"RV6107", "HS5542L04", false},
        FamilyCase{"KTM4706", "KT470x", false}, FamilyCase{"kt470x", "KT470x", false},
        FamilyCase{"RV610W", "", false}, FamilyCase{"", "", false}));

TEST(ChipTable, OpeningRatesAndSwitchRules) {
    for (const char* slow : {"RV6107", "HS5542L04"}) {
        EXPECT_EQ(ChipFor(slow).openingBaud, 38400u) << slow;
        EXPECT_EQ(ChipFor(slow).switchRule, SwitchRule::Only115200Command) << slow;
    }
    // Walks the whole table, so a row with another opening rate or switch rule fails here until it
    // is named as an exception.
    for (const auto& row : ChipRows()) {
        if (row.type == "RV6107" || row.type == "HS5542L04") continue;
        EXPECT_EQ(row.openingBaud, 115200u) << row.type;
        EXPECT_EQ(row.switchRule, SwitchRule::SetBaudCommand) << row.type;
    }
    // The placeholder entry is no chip, yet looking it up still has to give a usable opening rate.
    EXPECT_EQ(ChipFor("Select MCU").openingBaud, 115200u);
}

TEST(ChipTable, ListsAndEeprom) {
    EXPECT_EQ(Texts(McuTypeList()),
              (std::vector<std::string>{"Select MCU", "RV6107", "RV610W", "KT470x", "KT470xP",
                                        "KT470xR", "KT470xS", "KT470xT", "KT490xT", "KTM4706",
                                        "KTN4706", "HS5540L16", "HS5542L04"}));
    // The first entry is the "Select MCU" placeholder, so the check starts at the second.
    for (auto type : McuTypeList().subspan(1)) EXPECT_TRUE(ChipFor(type).listed) << type;
    EXPECT_EQ(Texts(ChipFor("RV6107").baudList), (std::vector<std::string>{"38400", "115200"}));
    EXPECT_EQ(Texts(ChipFor("HS5542L04").baudList), (std::vector<std::string>{"38400", "115200"}));
    EXPECT_EQ(Texts(ChipFor("RV610W").baudList), (std::vector<std::string>{"115200", "512000"}));
    const std::vector<std::string> fast{"9600",   "38400",   "115200", "230400",
                                        "460800", "1000000", "2000000"};
    EXPECT_EQ(Texts(ChipFor("KT470xT").baudList), fast);
    EXPECT_EQ(Texts(ChipFor("Select MCU").baudList), fast);
    EXPECT_EQ(Texts(InitialBaudList()),
              (std::vector<std::string>{"2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                        "256000"}));
    for (const auto& row : ChipRows()) EXPECT_EQ(row.hasEeprom, row.type == "RV610W") << row.type;
}

TEST(ChipTable, ListedChipsAndOfferedBauds) {
    EXPECT_TRUE(IsListedChip("RV6107"));
    EXPECT_TRUE(IsListedChip("HS5542L04"));
    EXPECT_FALSE(IsListedChip("Select MCU"));
    EXPECT_FALSE(IsListedChip("XYZ"));
    EXPECT_FALSE(IsListedChip(""));
    EXPECT_FALSE(IsListedChip("rv6107"));
    EXPECT_TRUE(OffersBaud(ChipFor("RV610W"), "512000"));
    EXPECT_FALSE(OffersBaud(ChipFor("RV610W"), "38400"));
    EXPECT_TRUE(OffersBaud(ChipFor("KT470xT"), "2000000"));
    // The trailing blank makes this a different text: offered rates are compared as text, not as
    // numbers.
    EXPECT_FALSE(OffersBaud(ChipFor("KT470xT"), "2000000 "));
    // A job that names no baud runs at the default, which every chip offers.
    for (const auto& row : ChipRows()) EXPECT_TRUE(OffersBaud(row, kDefaultBaudText)) << row.type;
}

TEST(ChipTable, IdentityRules) {
    // The assert guards the dereference on the next line, since a null pointer means that no rule
    // applies.
    ASSERT_NE(IdentityRuleFor("KT470x_Boot_V1.0"), nullptr);
    EXPECT_TRUE(IdentityRuleFor("KT470x_Boot_V1.0")->suppressesBaudSwitch);
    EXPECT_TRUE(IdentityRuleFor("KT490x_Boot_V1.0")->suppressesBaudSwitch);
    // A rule can exist without suppressing the switch, so finding one is not enough; its flag has
    // to be read.
    EXPECT_FALSE(IdentityRuleFor("RV6108_Boot_V1.0")->suppressesBaudSwitch);
    // The extra P makes this a different identity from KT470x, so the KT470x rule must not catch
    // it.
    EXPECT_EQ(IdentityRuleFor("KT470xP_Boot_V1.0"), nullptr);
    EXPECT_EQ(IdentityRuleFor("kt470x_Boot_V1.0"), nullptr);
}

TEST(ParseBaudText, AcceptsOnlyPositiveDecimalNumbers) {
    EXPECT_EQ(ParseBaudText("115200"), 115200u);
    EXPECT_EQ(ParseBaudText("2000000"), 2000000u);
    // The largest 32-bit value is still accepted. One more, 4294967296 in the list below, must be
    // refused rather than wrap to 0.
    EXPECT_EQ(ParseBaudText("4294967295"), 4294967295u);
    for (const char* bad : {"", "0", "abc", "115200 ", " 9600", "-9600", "+9600", "9.6k",
                            "4294967296", "99999999999999999999"})
        EXPECT_FALSE(ParseBaudText(bad)) << '"' << bad << '"';
}

}  // namespace
}  // namespace vesk::boot
