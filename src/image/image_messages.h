#pragma once
// Every text the image readers show the user. The first group is the tool's
// established wording and must stay byte for byte as it is (full-width
// punctuation included); the second group covers files the readers refuse
// rather than load wrongly, and takes fmt arguments (file, line, ...).

namespace vesk::image::msg {

inline constexpr const char* kCodeOpenFailed = "Error: file open failed!";
inline constexpr const char* kDataOpenFailed = "Error: file open failed !";
inline constexpr const char* kCodeNoColon = "hex format error，should start by“：” !";
inline constexpr const char* kDataNoColon = "hex format error， must start by“：”!";
inline constexpr const char* kChecksum = "CheckSum error in HEX Record File!";

// {0} file path, {1} line number.
inline constexpr const char* kHexShortLine =
    "Error: {0}, line {1}: the line ends before its record does!";
// {0} file, {1} line, {2} record address.
inline constexpr const char* kHexOutsideWindow =
    "Error: {0}, line {1}: data at 0x{2:08X} lies outside the 1 MiB image window!";
// {0} file, {1} line, {2} record address, {3} image start.
inline constexpr const char* kHexBelowStart =
    "Error: {0}, line {1}: data at 0x{2:08X} lies below the image start 0x{3:08X}!";
inline constexpr const char* kHexNoData =
    "Error: {0}, line {1}: end-of-file record before any data record!";
inline constexpr const char* kHexShortExtAddress =
    "Error: {0}, line {1}: extended linear address record needs 2 data bytes!";
inline constexpr const char* kHexShortRunAddress =
    "Error: {0}, line {1}: start linear address record needs 4 data bytes!";
// {0} file path, {1} system reason.
inline constexpr const char* kReadFailed = "Error: {0}: file read failed ({1})!";
inline constexpr const char* kBinEmpty = "Error: {0}: the file is empty!";
inline constexpr const char* kBinTooLarge = "Error: {0}: the file is larger than the 1 MiB image!";

// ---- image selection and image logs ------------------------------------------
// A chosen file whose extension no reader takes (code: HEX or BIN; data: HEX).
inline constexpr const char* kSelectHexBinFile = "Please select hex/bin file!";
inline constexpr const char* kSelectHexFile = "Plese select HEX file !";
// Warnings about an EEPROM image outside the chip's EEPROM window.
inline constexpr const char* kEepromStartError =
    " EEPROM start address error，valid address ：0x8A00~0x8DFC  ！！！";
inline constexpr const char* kEepromSizeError = " EEPROM size error，up to 512 bytes ！！！";
inline constexpr const char* kOpenLogError = "Open log file error!";

}  // namespace vesk::image::msg
