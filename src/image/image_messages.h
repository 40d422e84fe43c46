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
inline constexpr const char* kHexShortSegment =
    "Error: {0}, line {1}: extended segment address record needs 2 data bytes!";
inline constexpr const char* kHexShortSegmentRun =
    "Error: {0}, line {1}: start segment address record needs 4 data bytes!";
// {0} file path, {1} system reason.
inline constexpr const char* kReadFailed = "Error: {0}: file read failed ({1})!";
inline constexpr const char* kBinEmpty = "Error: {0}: the file is empty!";
inline constexpr const char* kBinTooLarge = "Error: {0}: the file is larger than the 1 MiB image!";

// ELF files. {0} file path; ranges are first and last byte address.
inline constexpr const char* kElfNotElf = "Error: {0}: not an ELF file!";
inline constexpr const char* kElfBigEndian =
    "Error: {0}: a big-endian ELF file; only little-endian files are read!";
inline constexpr const char* kElfRelocatable =
    "Error: {0}: a relocatable object (not linked); link it into an executable first!";
// {1} the ELF file type number.
inline constexpr const char* kElfNotExecutable =
    "Error: {0}: ELF file type {1} is neither an executable nor a shared object!";
inline constexpr const char* kElfNoLoadable = "Error: {0}: no loadable segment with contents!";
// {1}, {2} the first segment, {3}, {4} the second.
inline constexpr const char* kElfOverlap =
    "Error: {0}: segments 0x{1:08X}-0x{2:08X} and 0x{3:08X}-0x{4:08X} overlap!";
// {1}, {2} the segment, {3} the image start.
inline constexpr const char* kElfOutsideWindow =
    "Error: {0}: segment 0x{1:08X}-0x{2:08X} lies outside the 1 MiB image window from 0x{3:08X}!";
// {1} what lies past the end (one of the kElfPart texts).
inline constexpr const char* kElfTruncated = "Error: {0}: truncated ELF file: {1} past its end!";
inline constexpr const char* kElfPartHeader = "the file header runs";
inline constexpr const char* kElfPartProgramHeaders = "the program headers run";
inline constexpr const char* kElfPartSectionHeaders = "the section headers run";
inline constexpr const char* kElfPartSegment = "a segment's contents run";
inline constexpr const char* kElfPartNotes = "a note section runs";
// {1} the fault (one of the kElfFault texts).
inline constexpr const char* kElfMalformed = "Error: {0}: malformed ELF file: {1}!";
inline constexpr const char* kElfFaultClass = "unknown class (neither 32- nor 64-bit)";
inline constexpr const char* kElfFaultEncoding = "unknown data encoding";
inline constexpr const char* kElfFaultEntrySize = "a header table's entry size is too small";
inline constexpr const char* kElfFaultFileSize = "a segment's file size exceeds its memory size";
inline constexpr const char* kElfFaultNote = "a note runs past the end of its section";

// {1} the entry point.
inline constexpr const char* kElfEntryTooHigh =
    "Error: {0}: the entry point 0x{1:X} lies beyond the 32-bit address space!";

// Motorola S-record files. {0} file path, {1} line number.
inline constexpr const char* kSrecNoS = "Error: {0}, line {1}: the line does not start with 'S'!";
inline constexpr const char* kSrecBadType = "Error: {0}, line {1}: unknown record type S{2}!";
inline constexpr const char* kSrecBadDigit =
    "Error: {0}, line {1}: a character is not a hex digit!";
inline constexpr const char* kSrecLength =
    "Error: {0}, line {1}: the record's length does not match its byte count!";
inline constexpr const char* kSrecChecksum = "Error: {0}, line {1}: record checksum error!";
// {2} the count the record gives, {3} the data records counted.
inline constexpr const char* kSrecCount =
    "Error: {0}, line {1}: the count record says {2} data records, the file has {3}!";
// {2} record address.
inline constexpr const char* kSrecOutsideWindow =
    "Error: {0}, line {1}: data at 0x{2:08X} lies outside the 1 MiB image window!";
inline constexpr const char* kSrecNoData = "Error: {0}: no data record!";

// Writing an image out. {0} file path.
inline constexpr const char* kWriteElf =
    "Error: {0}: images are written as BIN, HEX or S-record, not ELF!";
// {1} the image's last address, {2} the record type the extension asks for.
inline constexpr const char* kSrecWidth =
    "Error: {0}: the image reaches 0x{1:08X}, beyond what S{2} records can address!";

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
