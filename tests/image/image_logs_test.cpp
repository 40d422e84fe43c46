/*
 * Checks the image log from its file name and text to the file on disk, then the rules that choose
 * a reader and warn about an EEPROM image. Times and images are built by hand, so the expected
 * text is fixed and does not depend on the clock or on a computed CRC. The tests that write files
 * work in a per-process temporary folder and collect the reported messages for comparison.
 */
#include "image/image_logs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_messages.h"
#include "image/image_selection.h"

namespace vesk::image {
namespace {

namespace fs = std::filesystem;

// Keeps each message as its own string, since the view passed in need not outlive the call.
struct Boxes : ImageReport {
    void messageBox(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. The
// remaining fields, such as the weekday, stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Byte i is i * 0x11 cut to 8 bits: 0x00, 0x11 up to 0xFF at index 15, then 0x10, 0x21 and so on.
// The CRC is stored as given, not computed from the bytes.
FirmwareImage Image(uint32_t start, uint32_t size, uint16_t crc, uint32_t run = 0) {
    FirmwareImage image;
    for (uint32_t i = 0; i < size; ++i) image.bytes[i] = static_cast<uint8_t>(i * 0x11);
    image.startAddress = start;
    image.size = size;
    image.crc = crc;
    image.runAddress = run;
    return image;
}

TEST(ImageLog, FileNamesCarryTheSecond) {
    EXPECT_EQ(LogFileName(LogKind::Code, At(2024, 3, 5, 9, 7, 2)), "Code_2024_03_05__09_07_02.log");
    EXPECT_EQ(LogFileName(LogKind::Data, At(2031, 12, 31, 23, 59, 58)),
              "Data_2031_12_31__23_59_58.log");
}

TEST(ImageLog, FormatsTheDumpAndTheInformationBlock) {
    struct Case {
        const char* name;
        LogKind kind;
        FirmwareImage image;
        std::string text;
    };
    // A dump line holds 16 bytes, so 20 bytes give one full line and a line of four, and the size
    // reads 0x14. The data block has no run entrance, even though that image carries 0x1000. An
    // empty image leaves just the blank line before the heading.
    const Case cases[] = {
        {"code, 20 bytes", LogKind::Code, Image(0x8A00, 20, 0x1234),
         "00112233445566778899AABBCCDDEEFF\r\n10213243\r\n\r\n"
         "---------- Code Information -----------\r\n"
         "Code Entrance:      0x00008A00 \r\n"
         "Code Run Entrance:  0x00000000 \r\n"
         "Code Size:          0x00000014 \r\n"
         "Code CRC Value:     0x1234 \r\n"},
        {"data, its own values", LogKind::Data, Image(0x8A00, 4, 0x0BEF, 0x1000),
         "00112233\r\n\r\n"
         "---------- Data Information -----------\r\n"
         "Data Entrance:  0x00008A00 \r\n"
         "Data Size:      0x00000004 \r\n"
         "Data CRC Value:  0x0BEF \r\n"},
        {"empty code image", LogKind::Code, Image(0, 0, 0),
         "\r\n---------- Code Information -----------\r\n"
         "Code Entrance:      0x00000000 \r\n"
         "Code Run Entrance:  0x00000000 \r\n"
         "Code Size:          0x00000000 \r\n"
         "Code CRC Value:     0x0000 \r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatImageLog(c.kind, c.image), c.text) << c.name;
}

class ImageLogFiles : public ::testing::Test {
protected:
    // Clears what an earlier run with the same process ID may have left, because old logs would be
    // appended to. The folder is not created here, so writing a log has to make the missing
    // parents too.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_image_logs_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string Read(const fs::path& path) {
        // Binary mode keeps the \r\n line ends as they are on disk for the exact comparison.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
    Boxes boxes_;
};

// Two logs within one second share a file, the second after the first.
TEST_F(ImageLogFiles, AppendsWithinTheSameSecond) {
    const auto folder = dir_ / "log";
    const auto when = At(2024, 3, 5, 9, 7, 2);
    const auto first = Image(0x8A00, 8, 1);
    const auto second = Image(0x8B00, 4, 2);
    ASSERT_TRUE(WriteImageLog(LogKind::Data, first, folder, when, boxes_));
    ASSERT_TRUE(WriteImageLog(LogKind::Data, second, folder, when, boxes_));
    EXPECT_EQ(Read(folder / "Data_2024_03_05__09_07_02.log"),
              FormatImageLog(LogKind::Data, first) + FormatImageLog(LogKind::Data, second));
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ImageLogFiles, AFolderThatCannotBeMadeReportsOpenError) {
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so a regular file already holds
    // the folder's name when the log is written.
    std::ofstream(dir_ / "log") << "a file where the folder should be";
    EXPECT_FALSE(WriteImageLog(LogKind::Code, Image(0, 4, 0), dir_ / "log", At(2024, 1, 1, 0, 0, 0),
                               boxes_));
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{msg::kOpenLogError});
}

TEST(ImageSelection, ExtensionsAndCrcText) {
    EXPECT_EQ(ExtensionOf("/tmp/fw.HEX"), "HEX");
    EXPECT_EQ(ExtensionOf("/tmp/fw.Hex"), "Hex");
    // A dot in a folder name does not count as the start of an extension.
    EXPECT_EQ(ExtensionOf("/tmp/a.b/fw"), "");
    EXPECT_EQ(CrcText(0x0BEF), "0BEF");
    EXPECT_EQ(CrcText(0xABCD), "ABCD");
}

// Extensions match in all lower or all upper case; mixed case such as "Hex" finds no reader. A bin
// file is taken for code but refused for data.
TEST(ImageSelection, ExtensionTableSelectsTheReader) {
    using F = ImageFormat;
    const struct {
        const char* extension;
        std::optional<F> format;
        bool data;  // the data image takes it as well
    } cases[] = {
        {"hex", F::Hex, true},         {"HEX", F::Hex, true},     {"Hex", std::nullopt, false},
        {"bin", F::Bin, false},        {"BIN", F::Bin, false},    {"Bin", std::nullopt, false},
        {"elf", F::Elf, true},         {"ELF", F::Elf, true},     {"axf", F::Elf, true},
        {"AXF", F::Elf, true},         {"out", F::Elf, true},     {"OUT", F::Elf, true},
        {"Elf", std::nullopt, false},  {"srec", F::Srec, true},   {"SREC", F::Srec, true},
        {"s19", F::Srec, true},        {"S19", F::Srec, true},    {"s28", F::Srec, true},
        {"S28", F::Srec, true},        {"s37", F::Srec, true},    {"S37", F::Srec, true},
        {"mot", F::Srec, true},        {"MOT", F::Srec, true},    {"sRec", std::nullopt, false},
        {"txt", std::nullopt, false},  {"", std::nullopt, false}, {"he", std::nullopt, false},
        {"hexx", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(FormatOfExtension(c.extension), c.format);
        EXPECT_EQ(ReaderTakes(c.extension, false), c.format.has_value());
        EXPECT_EQ(ReaderTakes(c.extension, true), c.data);
    }
    // Each format's name must lead back to the same format; this lookup accepts no upper-case
    // variant.
    for (const F f : {F::Hex, F::Bin, F::Elf, F::Srec}) EXPECT_EQ(FormatNamed(NameOf(f)), f);
    EXPECT_EQ(FormatNamed("HEX"), std::nullopt);
}

TEST(ImageSelection, EepromWarningsJudgeTheWindow) {
    struct Case {
        uint32_t start, size;
        std::vector<std::string_view> warnings;
    };
    // Start and size are judged separately, with the start warning first. Starts 0x8A00 and 0x8DFF
    // pass while 0x89FC and 0x8E00 do not; 512 bytes pass and 516 do not. Four bytes at 0x8DFF
    // reach 0x8E02 and still give no warning.
    const Case cases[] = {
        {0x8A00, 512, {}},
        {0x8DFF, 4, {}},
        {0x8E00, 516, {msg::kEepromStartError, msg::kEepromSizeError}},
        {0x89FC, 4, {msg::kEepromStartError}},
        {0x8A00, 516, {msg::kEepromSizeError}},
    };
    for (const auto& c : cases) {
        FirmwareImage data;
        data.startAddress = c.start;
        data.size = c.size;
        EXPECT_EQ(EepromWarnings(data), c.warnings) << std::hex << c.start;
    }
}

}  // namespace
}  // namespace vesk::image
