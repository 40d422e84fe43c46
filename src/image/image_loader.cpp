/*
 * Turns Intel HEX text or raw binary contents into a FirmwareImage. The path-taking readers fetch
 * the file first and pass it to the in-memory readers, with the path as the name for messages. HEX
 * text is parsed line by line: extended address records move a base, data records go into an
 * ImagePlacement, and the end-of-file record commits the result to the target. Binary contents
 * need no placement; once their size is accepted they are copied straight into the target at
 * address 0.
 */
#include "image/image_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "image/hex_pair.h"
#include "image/image_file.h"
#include "image/image_messages.h"
#include "image/image_placement.h"

namespace vesk::image {
namespace {

constexpr uint64_t kCapacity = FirmwareImage::kCapacity;

constexpr std::array<uint8_t, 256> MakeHexValues() {
    std::array<uint8_t, 256> v{};
    // The counter is wider than a byte because a uint8_t would wrap after 255 and the loop would
    // never end.
    for (unsigned c = 0; c < 256; ++c)
        v[c] = static_cast<uint8_t>(HexCharValue(static_cast<char>(c)));
    return v;
}
constexpr std::array<uint8_t, 256> kHexValue = MakeHexValues();

// Needs two readable characters at `p`. The casts keep characters above 0x7F from becoming
// negative indexes where char is signed. Digits worth 3 and 10 give 3 * 16 + 10 = 58.
inline uint8_t Pair(const char* p) {
    return static_cast<uint8_t>(kHexValue[static_cast<uint8_t>(p[0])] * 16 +
                                kHexValue[static_cast<uint8_t>(p[1])]);
}

// One HEX read: everything it decides lives here until it is committed.
class HexLoad {
public:
    HexLoad(std::string_view text, ImageKind kind, std::string_view name, ImageReport& report)
        : text_(text), kind_(kind), name_(name), report_(report) {}

    // Succeeds only at an end-of-file record; text after that record is not read.
    bool Run(FirmwareImage& target) {
        size_t pos = 0;
        unsigned lineNo = 0;
        for (;;) {
            ++lineNo;
            std::string_view line;
            if (pos < text_.size()) {
                const size_t nl = text_.find('\n', pos);
                const size_t end = nl == std::string_view::npos ? text_.size() : nl;
                line = text_.substr(pos, end - pos);
                pos = nl == std::string_view::npos ? text_.size() : nl + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            }
            // An empty line and the end of the text without an end-of-file
            // record both land here.
            if (line.empty() || line[0] != ':')
                return FailAt(lineNo,
                              kind_ == ImageKind::Code ? msg::kCodeNoColon : msg::kDataNoColon);

            // Character n (just past the line) reads as NUL, as a C string
            // would; a record that needs anything beyond that is cut short.
            const size_t n = line.size();
            // Ten characters reach past the colon, count, address and type, so the header can be
            // decoded before the full length is known.
            if (n < 10) return Fail(fmt::format(msg::kHexShortLine, name_, lineNo));
            char rec[2 * 260 + 12];
            const uint8_t count = Pair(line.data() + 1);
            // The colon, four header bytes and the checksum take 11 characters, and each data byte
            // two more. A count of 16 needs 43: a line of 42 still passes with its last digit read
            // as NUL, and characters past 43 are ignored. The largest count, 255, needs 521, which
            // fits `rec`.
            const size_t need = 2 * size_t{count} + 11;
            if (n + 1 < need) return Fail(fmt::format(msg::kHexShortLine, name_, lineNo));
            std::memcpy(rec, line.data(), std::min(n, need));
            if (n < need) rec[n] = '\0';

            const uint8_t addrHigh = Pair(rec + 3);
            const uint8_t addrLow = Pair(rec + 5);
            const uint8_t type = Pair(rec + 7);
            unsigned sum = count + addrHigh + addrLow + type;
            for (unsigned i = 0; i < count; ++i) sum += data_[i] = Pair(rec + 9 + 2 * i);
            sum += Pair(rec + 9 + 2 * count);
            // The checksum byte brings the sum to a multiple of 256: :00000001FF adds up to 0x01 +
            // 0xFF = 0x100, whose low byte is 0.
            if ((sum & 0xFF) != 0) return FailAt(lineNo, msg::kChecksum);

            switch (type) {
                case 0x00:
                    if (!Data(lineNo, base_ + ((uint32_t{addrHigh} << 8) | addrLow), count))
                        return false;
                    break;
                case 0x01:
                    // CommitTo needs at least one placed byte, and data records of zero length do
                    // not provide one.
                    if (!placement_ || placement_->empty())
                        return Fail(fmt::format(msg::kHexNoData, name_, lineNo));
                    Commit(target);
                    return true;
                // Linkers write segment records (02, 03) for addresses below
                // 1 MiB and linear ones (04, 05) above; the last base read
                // holds for the data records after it.
                case 0x02:
                    // `data_` still holds bytes of earlier records, so without this check Word
                    // could mix stale ones into the base.
                    if (count < 2) return Fail(fmt::format(msg::kHexShortSegment, name_, lineNo));
                    base_ = Word(0) << 4;
                    extendedSeen_ = true;
                    break;
                case 0x04:
                    if (count < 2)
                        return Fail(fmt::format(msg::kHexShortExtAddress, name_, lineNo));
                    // A word of 0x0800 gives the base 0x08000000; a data record with offset 0x0100
                    // then lands at 0x08000100.
                    base_ = Word(0) << 16;
                    extendedSeen_ = true;
                    break;
                case 0x03:
                    // The kind is tested before the length, so a data image passes over even a
                    // short run-address record.
                    if (kind_ != ImageKind::Code) break;
                    if (count < 4)
                        return Fail(fmt::format(msg::kHexShortSegmentRun, name_, lineNo));
                    // 0x1000:0x0010 gives 0x10000 + 0x0010 = 0x10010.
                    runAddress_ = (Word(0) << 4) + Word(2);  // CS:IP
                    haveRunAddress_ = true;
                    break;
                case 0x05:
                    if (kind_ != ImageKind::Code) break;
                    if (count < 4)
                        return Fail(fmt::format(msg::kHexShortRunAddress, name_, lineNo));
                    runAddress_ = Word(0) << 16 | Word(2);
                    haveRunAddress_ = true;
                    break;
                default:  // unknown types carry nothing for us
                    break;
            }
        }
    }

private:
    // The big-endian 16-bit word at data byte `at` of the current record.
    uint32_t Word(unsigned at) const { return uint32_t{data_[at]} << 8 | data_[at + 1]; }

    bool Fail(const std::string& text) {
        report_.messageBox(text);
        return false;
    }
    // For messages that carry no position of their own; the position has to reach the report
    // before the text does.
    bool FailAt(unsigned lineNo, const std::string& text) {
        report_.refusedAt(name_, lineNo);
        return Fail(text);
    }

    bool Data(unsigned lineNo, uint32_t address, unsigned count) {
        // A record without bytes places nothing and decides nothing.
        if (count == 0) return true;
        // The first record with bytes fixes the window for the whole file; extended records after
        // it move only the base. If that record follows an extended one and lands at 0x08000100,
        // the image starts there, and later data at 0x08000000 is refused as below the start.
        if (!placement_)
            placement_ = extendedSeen_ ? ImagePlacement::From(address) : ImagePlacement::Absolute();
        switch (placement_->Place(address, std::span<const uint8_t>(data_, count))) {
            case ImagePlacement::Fit::Placed:
                return true;
            case ImagePlacement::Fit::BelowStart:
                return Fail(fmt::format(msg::kHexBelowStart, name_, lineNo, address,
                                        placement_->windowStart()));
            case ImagePlacement::Fit::OutsideWindow:
                break;
        }
        return Fail(fmt::format(msg::kHexOutsideWindow, name_, lineNo, address));
    }

    // Without a run-address record the target keeps the runAddress it already had.
    void Commit(FirmwareImage& target) {
        placement_->CommitTo(target);
        if (haveRunAddress_) target.runAddress = runAddress_;
        target.buildId.clear();
    }

    // `text_` and `name_` are views, so the caller's strings must outlive this object.
    std::string_view text_;
    ImageKind kind_;
    std::string_view name_;
    ImageReport& report_;

    std::optional<ImagePlacement> placement_;
    // Sized for the largest count one byte can give.
    uint8_t data_[255] = {};
    uint32_t base_ = 0;  // from the last extended segment or linear address record
    bool extendedSeen_ = false;
    uint32_t runAddress_ = 0;
    bool haveRunAddress_ = false;
};

bool LoadHexFile(FirmwareImage& target, const std::string& path, ImageKind kind,
                 ImageReport& report) {
    // SIZE_MAX means no size limit here; the window check on each record bounds the image instead.
    const auto text = ReadImageFile(path, kind, SIZE_MAX, report);
    return text && LoadHexText(target, *text, kind, path, report);
}

}  // namespace

bool LoadHexText(FirmwareImage& target, std::string_view text, ImageKind kind,
                 std::string_view name, ImageReport& report) {
    HexLoad load(text, kind, name, report);
    return load.Run(target);
}

bool LoadBinBytes(FirmwareImage& target, std::span<const uint8_t> data, std::string_view name,
                  ImageReport& report) {
    if (data.empty()) {
        report.messageBox(fmt::format(msg::kBinEmpty, name));
        return false;
    }
    if (data.size() > kCapacity) {
        report.messageBox(fmt::format(msg::kBinTooLarge, name));
        return false;
    }
    // Nothing can fail from here on. Bytes past the padded size keep what an
    // earlier load left there.
    if (target.bytes.size() != kCapacity) target.bytes.resize(kCapacity, 0);
    std::memcpy(target.bytes.data(), data.data(), data.size());
    target.startAddress = 0;
    target.size = static_cast<uint32_t>(data.size());
    // PadAndCrc takes the size by reference and rounds it up: 5 bytes get 0xFF at indexes 5 to 7
    // and the size becomes 8. The CRC therefore covers the padding too.
    target.crc = PadAndCrc(target.bytes, target.size);
    target.buildId.clear();
    return true;
}

bool LoadCodeHex(FirmwareImage& target, const std::string& path, ImageReport& report) {
    return LoadHexFile(target, path, ImageKind::Code, report);
}

bool LoadDataHex(FirmwareImage& target, const std::string& path, ImageReport& report) {
    return LoadHexFile(target, path, ImageKind::Data, report);
}

bool LoadCodeBin(FirmwareImage& target, const std::string& path, ImageReport& report) {
    // One byte past the capacity is enough to know the file is too large.
    const auto contents = ReadImageFile(path, ImageKind::Code, kCapacity + 1, report);
    // An empty optional means the refusal was already reported, so nothing more is shown.
    return contents &&
           LoadBinBytes(target,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(contents->data()),
                                                 contents->size()),
                        path, report);
}

}  // namespace vesk::image
