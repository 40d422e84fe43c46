/*
 * Checks the lookup tables for chip types and the parser that turns fault text into Fault values.
 * Type defaults are compared with literal rows, then with a config that overrides them. The parser
 * is driven with accepted and refused spellings, and both loops use SCOPED_TRACE so that a failure
 * names its row.
 */
#include "sim/chip_config.h"

#include <gtest/gtest.h>

namespace vesk::sim {
namespace {

TEST(ChipConfig, IdentityBaudAndFlashPerType) {
    struct Row {
        const char* type;
        const char* identity;
        uint32_t baud;
    };
    const Row rows[] = {
        {"RV6107", "RV6108_Boot_V1.0", 38400},    {"HS5542L04", "RV6108_Boot_V1.0", 38400},
        {"KT490xT", "KT490x_Boot_V1.0", 115200},  {"KTN470x", "KT470x_Boot_V1.0", 115200},
        {"KTM470x", "KT470x_Boot_V1.0", 115200},  {"HS5540L16", "KT470xP_Boot_V1.0", 115200},
        {"KT470xR", "KT470xR_Boot_V1.0", 115200}, {"RV610W", "RV610W_Boot_V1.0", 115200},
        {"Other", "Other_Boot_V1.0", 115200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(DefaultIdentity(row.type), row.identity);
        EXPECT_EQ(OpeningBaud(row.type), row.baud);
    }
    EXPECT_EQ(FlashSizeBytes(DefaultFlashSizeCode("KT470x")), 65536u);
    // Code 0 means 8 KiB and code 25 means 4 GiB. The latter is 2^32, which would wrap to 0 in a
    // 32-bit result.
    EXPECT_EQ(FlashSizeBytes(0), 8192u);
    EXPECT_EQ(FlashSizeBytes(25), uint64_t{1} << 32);
    EXPECT_TRUE(IsKnownChipType("KT470xP"));
    EXPECT_FALSE(IsKnownChipType("kt470xp"));

    ChipConfig config{.chipType = "KT470xP", .identity = "Custom", .flashSizeCode = 5};
    EXPECT_EQ(EffectiveIdentity(config), "Custom");
    EXPECT_EQ(EffectiveFlashSizeCode(config), 5);
    // With no code set, the effective value falls back to the default of the type.
    EXPECT_EQ(EffectiveFlashSizeCode(ChipConfig{.chipType = "KT490xT"}),
              DefaultFlashSizeCode("KT490xT"));
}

TEST(ChipConfig, ParsesEveryFaultForm) {
    using K = Fault::Kind;
    // Each Fault lists kind, frame and value. Forms that name no frame leave it 0, so "noise:16"
    // puts 16 in the value. Status values are hexadecimal with or without 0x, while the delay is
    // decimal.
    const std::pair<const char*, Fault> rows[] = {
        {"drop:3", {K::Drop, 3, 0}},
        {"corrupt:1", {K::Corrupt, 1, 0}},
        {"short:7", {K::Short, 7, 0}},
        {"delay:2:150", {K::Delay, 2, 150}},
        {"status:4:0x81", {K::Status, 4, 0x81}},
        {"status:4:E7", {K::Status, 4, 0xE7}},
        {"noise:16", {K::Noise, 0, 16}},
        {"deaf-after-switch", {K::DeafAfterSwitch, 0, 0}},
        {"unplug:5000", {K::Unplug, 0, 5000}},
    };
    for (const auto& [faultText, fault] : rows) {
        SCOPED_TRACE(faultText);
        std::string error;
        auto parsed = ParseFault(faultText, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(*parsed, fault);
    }
}

TEST(ChipConfig, RejectsBadFaultsWithAClearMessage) {
    // Frames count from 1, so "drop:0" is refused. "status:1:100" reads as 0x100, which does not
    // fit in a byte.
    for (const char* faultText :
         {"", "drop", "drop:", "drop:0", "drop:x", "drop:1:2", "delay:1", "status:1:100",
          "status:1:zz", "noise", "unplug:-1", "explode:1", "deaf-after-switch:1", "drop:1x"}) {
        SCOPED_TRACE(faultText);
        std::string error;
        EXPECT_FALSE(ParseFault(faultText, error));
        EXPECT_NE(error.find(std::string("\"") + faultText + "\""), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace vesk::sim
