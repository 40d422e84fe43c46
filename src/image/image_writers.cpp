/*
 * Turns an image into the contents of a BIN, Intel HEX or S-record file, all in memory; writing
 * the file is left to the caller. OutputFormatFor derives the format and S-record width from the
 * file name, and ImageFileText passes them to the matching writer. The text writers cut the image
 * into records, and the record functions add the length and checksum. A refusal comes back as an
 * empty optional with its text in `error`.
 */
#include "image/image_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "image/image_messages.h"

namespace vesk::image {
namespace {

constexpr uint32_t kHexRecordBytes = 16;
constexpr uint32_t kSrecRecordBytes = 32;

void AppendHex(std::string& out, uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// The checksum is the two's complement of the byte sum, so that all bytes of a record add up to 0
// modulo 256. The end record sums to 1 and so gets FF: ":00000001FF". The length field is one
// byte, so `data` must not exceed 255 bytes.
void HexRecord(std::string& out, uint8_t type, uint16_t address, std::span<const uint8_t> data) {
    out += ':';
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        AppendHex(out, b);
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t b : data) put(b);
    AppendHex(out, static_cast<uint8_t>(-sum));
    out += '\n';
}

std::array<uint8_t, 4> BigEndian(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::string HexText(const FirmwareImage& image, bool withRun) {
    std::string out;
    out.reserve(image.size / kHexRecordBytes * 45 + 64);
    uint32_t upper = 0;
    for (uint32_t i = 0; i < image.size;) {
        const uint32_t address = image.startAddress + i;
        // An extended address before the first record: the reader then
        // places the image from that record on, wherever it lies.
        if (i == 0 || address >> 16 != upper) {
            upper = address >> 16;
            const auto a = BigEndian(upper);
            // The record carries just the upper 16 address bits, hence the last two of the four
            // bytes: for 0x08000000 the data is 08 00.
            HexRecord(out, 0x04, 0, std::span(a).subspan(2));
        }
        // A data record holds a 16-bit address, so it must stop at a 64 KiB boundary. From
        // 0x0800FFF8 the first record takes 8 bytes; the next address, 0x08010000, has a new upper
        // half and gets its own extended address record.
        const uint32_t n =
            std::min({kHexRecordBytes, image.size - i, 0x10000 - (address & 0xFFFF)});
        HexRecord(out, 0x00, static_cast<uint16_t>(address), std::span(image.bytes).subspan(i, n));
        i += n;
    }
    if (withRun) HexRecord(out, 0x05, 0, BigEndian(image.runAddress));
    // The end record must come last, after the optional start address.
    HexRecord(out, 0x01, 0, {});
    return out;
}

// The result starts at 2 because S-records have no one-byte address: 0xFFFF gives 2, 0x10000 gives
// 3 and 0x1000000 gives 4.
unsigned BytesFor(uint32_t v) { return v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4; }

void SrecRecord(std::string& out, unsigned type, unsigned addressBytes, uint32_t address,
                std::span<const uint8_t> data) {
    out += 'S';
    out += static_cast<char>('0' + type);
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        AppendHex(out, b);
        sum = static_cast<uint8_t>(sum + b);
    };
    // The count covers the address, the data and the checksum, but not itself.
    put(static_cast<uint8_t>(addressBytes + data.size() + 1));
    const auto a = BigEndian(address);
    // Takes the low `addressBytes` bytes of the address; higher ones are dropped silently, so the
    // caller must choose a sufficient width.
    for (unsigned i = 4 - addressBytes; i < 4; ++i) put(a[i]);
    for (uint8_t b : data) put(b);
    // The one's complement makes count, address, data and checksum add up to 0xFF in the low byte.
    // The empty header sums to 3 and so becomes "S0030000FC".
    AppendHex(out, static_cast<uint8_t>(~sum));
    out += '\n';
}

std::optional<std::string> SrecText(const FirmwareImage& image, unsigned addressBytes, bool withRun,
                                    std::string_view path, std::string& error) {
    const uint32_t last = image.startAddress + image.size - 1;
    if (addressBytes == 0) addressBytes = BytesFor(last);
    // A width forced by the file name is refused when the last byte's address does not fit: an
    // image ending at 0x0800FFFF needs 4 bytes and cannot go into an .s19 file.
    if (BytesFor(last) > addressBytes) {
        error = fmt::format(msg::kSrecWidth, path, last, addressBytes - 1);
        return std::nullopt;
    }
    // Data S1/S2/S3, termination S9/S8/S7 of the same width unless the run
    // address needs a wider one; the count record as S5 or S6.
    const unsigned dataType = addressBytes - 1;
    std::string out;
    out.reserve(image.size / kSrecRecordBytes * 76 + 64);
    SrecRecord(out, 0, 2, 0, {});
    uint32_t records = 0;
    for (uint32_t i = 0; i < image.size; i += kSrecRecordBytes, ++records)
        SrecRecord(out, dataType, addressBytes, image.startAddress + i,
                   std::span(image.bytes).subspan(i, std::min(kSrecRecordBytes, image.size - i)));
    // The count travels in the address field, which holds at most three bytes in S6; beyond that
    // the count record is left out.
    if (records <= 0xFFFFFF)
        SrecRecord(out, records <= 0xFFFF ? 5 : 6, BytesFor(records), records, {});
    const uint32_t run = withRun ? image.runAddress : 0;
    const unsigned endBytes = std::max(addressBytes, BytesFor(run));
    // Subtracting from 11 pairs the type with the width: 2 gives S9, 3 gives S8, 4 gives S7. S1
    // data with a run address of 0x08000000 therefore ends in S7. Without a run address the record
    // is still written, with address 0.
    SrecRecord(out, 11 - endBytes, endBytes, run, {});
    return out;
}

}  // namespace

OutputFormat OutputFormatFor(std::string_view path) {
    const std::string extension = ExtensionOf(path);
    const auto format = FormatOfExtension(extension);
    if (!format) return {ImageFormat::Bin};
    if (*format != ImageFormat::Srec) return {*format};
    // The second character gives the width just for three-character names starting with s, so
    // "s28" yields '2' and 3 bytes. "srec" and "mot" fall to 0, which lets SrecText choose.
    const char width =
        extension.size() == 3 && (extension[0] == 's' || extension[0] == 'S') ? extension[1] : '\0';
    return {ImageFormat::Srec, width == '1' ? 2u : width == '2' ? 3u : width == '3' ? 4u : 0u};
}

std::optional<std::string> ImageFileText(const FirmwareImage& image, OutputFormat format,
                                         bool withRun, std::string_view path, std::string& error) {
    switch (format.format) {
        case ImageFormat::Bin:
            // The explicit length keeps zero bytes in the string. BIN has no place for the start
            // or run address, so both are lost.
            return std::string(reinterpret_cast<const char*>(image.bytes.data()), image.size);
        case ImageFormat::Hex:
            return HexText(image, withRun);
        case ImageFormat::Srec:
            return SrecText(image, format.srecAddressBytes, withRun, path, error);
        case ImageFormat::Elf:
            break;
    }
    error = fmt::format(msg::kWriteElf, path);
    return std::nullopt;
}

}  // namespace vesk::image
