/*
 * Reads S-record text in two passes. The first checks and decodes each line, collecting data bytes
 * in one buffer and a list of records that point into it. The second places those records relative
 * to the lowest address found, which is known only once the reading is over. The target is changed
 * after all records have been placed, so a failure at an earlier step leaves it alone.
 */
#include "image/srec_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/image_file.h"
#include "image/image_messages.h"
#include "image/image_placement.h"

namespace vesk::image {
namespace {

// Cannot clash with a digit's value, which is at most 15.
constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> MakeDigitValues() {
    std::array<uint8_t, 256> v{};
    v.fill(kNotHex);
    for (unsigned c = '0'; c <= '9'; ++c) v[c] = static_cast<uint8_t>(c - '0');
    for (unsigned c = 'A'; c <= 'F'; ++c) v[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (unsigned c = 'a'; c <= 'f'; ++c) v[c] = static_cast<uint8_t>(c - 'a' + 10);
    return v;
}
constexpr std::array<uint8_t, 256> kDigit = MakeDigitValues();

// Address bytes per record type S0 .. S9; 0 marks a type that does not exist.
constexpr std::array<unsigned, 10> kAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// `at` is an index rather than a pointer, so it stays valid if the byte buffer moves. `line` is
// kept for the message when placement fails in the second pass.
struct DataRecord {
    uint64_t address;
    unsigned line;
    size_t at;  // in the decoded bytes
    size_t count;
};

// Meant for a single Run: the buffers are not cleared at its start. The text and name are views,
// so their owners must outlive the object.
class SrecLoad {
public:
    SrecLoad(std::string_view text, ImageKind kind, std::string_view name, ImageReport& report)
        : text_(text), kind_(kind), name_(name), report_(report) {}

    bool Run(FirmwareImage& target) {
        // Two digits make one byte, so half the text length is an upper bound and the buffer does
        // not have to grow.
        bytes_.reserve(text_.size() / 2);
        size_t pos = 0;
        unsigned lineNo = 0;
        bool ended = false;
        size_t dataRecords = 0;
        uint32_t runAddress = 0;
        while (!ended && pos < text_.size()) {
            ++lineNo;
            const size_t nl = text_.find('\n', pos);
            const size_t end = nl == std::string_view::npos ? text_.size() : nl;
            std::string_view line = text_.substr(pos, end - pos);
            pos = nl == std::string_view::npos ? text_.size() : nl + 1;
            // Removes the carriage return of CRLF files and trailing blanks, which would otherwise
            // upset the length checks below.
            while (!line.empty() &&
                   (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            if (line.empty()) continue;

            if (line[0] != 'S') return Fail(msg::kSrecNoS, lineNo);
            // The digit range is tested before it is used as an index, so the table is not read
            // out of bounds. S4 is refused through its 0 entry.
            if (line.size() < 2 || line[1] < '0' || line[1] > '9' ||
                kAddressBytes[static_cast<unsigned>(line[1] - '0')] == 0)
                return Fail(fmt::format(msg::kSrecBadType, name_, lineNo,
                                        line.size() < 2 ? std::string_view() : line.substr(1, 1)));
            const unsigned type = static_cast<unsigned>(line[1] - '0');
            const unsigned addressBytes = kAddressBytes[type];
            // An even length leaves whole digit pairs after the two type characters, and at least
            // four characters guarantee the count byte read below.
            if (line.size() % 2 != 0 || line.size() < 4) return Fail(msg::kSrecLength, lineNo);
            // Decode every pair: the count, the address, the data, the checksum.
            const size_t first = bytes_.size();
            unsigned sum = 0;
            for (size_t i = 2; i < line.size(); i += 2) {
                // The cast matters where char is signed: a byte above 0x7F would otherwise be a
                // negative index.
                const uint8_t hi = kDigit[static_cast<uint8_t>(line[i])];
                const uint8_t lo = kDigit[static_cast<uint8_t>(line[i + 1])];
                if (hi == kNotHex || lo == kNotHex) return Fail(msg::kSrecBadDigit, lineNo);
                const uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
                bytes_.push_back(b);
                sum += b;
            }
            const size_t count = bytes_[first];
            // The count excludes itself: an S1 record with 16 data bytes has 2 + 16 + 1 = 19. The
            // second test keeps `dataCount` from wrapping below zero.
            if (count != bytes_.size() - first - 1 || count < addressBytes + 1)
                return Fail(msg::kSrecLength, lineNo);
            // The sum includes the count and the checksum. For "S9030000FC" it is 03 + 00 + 00 +
            // FC = FF.
            if ((sum & 0xFF) != 0xFF) return Fail(msg::kSrecChecksum, lineNo);
            uint32_t address = 0;
            for (unsigned i = 0; i < addressBytes; ++i)
                address = address << 8 | bytes_[first + 1 + i];
            const size_t dataAt = first + 1 + addressBytes;
            const size_t dataCount = count - addressBytes - 1;

            switch (type) {
                case 1:
                case 2:
                case 3:
                    // Counted even when the record has no data, since a count record counts
                    // records and not bytes; an empty one just has nothing to place.
                    ++dataRecords;
                    if (dataCount != 0) records_.push_back({address, lineNo, dataAt, dataCount});
                    // Goes on to the next line of the outer loop, past the resize that would
                    // discard the bytes this record refers to.
                    continue;  // keeps its bytes
                case 5:
                case 6:
                    // Compares with the data records read so far, so a count record in mid-file is
                    // checked against those before it.
                    if (address != dataRecords)
                        return Fail(
                            fmt::format(msg::kSrecCount, name_, lineNo, address, dataRecords));
                    break;
                case 7:
                case 8:
                case 9:
                    runAddress = address;
                    // Ends the loop after this line; text after a termination record is not
                    // examined.
                    ended = true;
                    break;
                default:  // S0: the header names the file; nothing to place
                    break;
            }
            bytes_.resize(first);
        }
        if (records_.empty()) return Fail(fmt::format(msg::kSrecNoData, name_));

        const auto lowest = std::min_element(
            records_.begin(), records_.end(),
            [](const DataRecord& a, const DataRecord& b) { return a.address < b.address; });
        // Starting from the lowest address lets the records come in any order. The address was
        // built from 32 bits, so the cast loses nothing.
        ImagePlacement placement = ImagePlacement::From(static_cast<uint32_t>(lowest->address));
        for (const DataRecord& r : records_) {
            if (placement.Place(r.address, std::span(bytes_).subspan(r.at, r.count)) !=
                ImagePlacement::Fit::Placed)
                return Fail(fmt::format(msg::kSrecOutsideWindow, name_, r.line, r.address));
        }
        placement.CommitTo(target);
        // A data image, or a file without a termination record, leaves the target's earlier run
        // address as it is.
        if (kind_ == ImageKind::Code && ended) target.runAddress = runAddress;
        // The reader takes no build id from the file, so one left from an earlier image must not
        // stay with the new bytes.
        target.buildId.clear();
        return true;
    }

private:
    bool Fail(const std::string& text) {
        report_.messageBox(text);
        return false;
    }
    // The format is a parameter and not a compile-time constant, so fmt needs the runtime wrapper.
    // The name and the line number are its arguments, in that order.
    bool Fail(const char* format, unsigned lineNo) {
        return Fail(fmt::format(fmt::runtime(format), name_, lineNo));
    }

    std::string_view text_;
    ImageKind kind_;
    std::string_view name_;
    ImageReport& report_;
    std::vector<uint8_t> bytes_;  // the data records' decoded bytes, in file order
    std::vector<DataRecord> records_;
};

}  // namespace

bool LoadSrecText(FirmwareImage& target, std::string_view text, ImageKind kind,
                  std::string_view name, ImageReport& report) {
    SrecLoad load(text, kind, name, report);
    return load.Run(target);
}

bool LoadSrec(FirmwareImage& target, const std::string& path, ImageKind kind, ImageReport& report) {
    const auto text = ReadImageFile(path, kind, SIZE_MAX, report);
    // When the file could not be read, `text` is empty and the parser is not called.
    return text && LoadSrecText(target, *text, kind, path, report);
}

}  // namespace vesk::image
