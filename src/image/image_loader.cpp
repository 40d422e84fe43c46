#include "image/image_loader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "image/crc16.h"
#include "image/hex_pair.h"
#include "image/image_messages.h"
#include "image/utf8_files.h"

namespace vesk::image {
namespace {

constexpr uint64_t kCapacity = FirmwareImage::kCapacity;

constexpr std::array<uint8_t, 256> MakeHexValues() {
    std::array<uint8_t, 256> v{};
    for (unsigned c = 0; c < 256; ++c)
        v[c] = static_cast<uint8_t>(HexCharValue(static_cast<char>(c)));
    return v;
}
constexpr std::array<uint8_t, 256> kHexValue = MakeHexValues();

inline uint8_t Pair(const char* p) {
    return static_cast<uint8_t>(kHexValue[static_cast<uint8_t>(p[0])] * 16 +
                                kHexValue[static_cast<uint8_t>(p[1])]);
}

// Pads `size` to a multiple of 4 with 0xFF and returns the image CRC.
void Finish(std::vector<uint8_t>& bytes, uint32_t& size, uint16_t& crc) {
    while (size % 4 != 0) bytes[size++] = 0xFF;
    crc = ImageCrc16(std::span<const uint8_t>(bytes.data(), size));
}

// One HEX read: everything it decides lives here until it is committed.
class HexLoad {
public:
    HexLoad(std::string_view text, HexKind kind, std::string_view name, ImageReport& report)
        : text_(text), kind_(kind), name_(name), report_(report) {}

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
                              kind_ == HexKind::Code ? msg::kCodeNoColon : msg::kDataNoColon);

            // Character n (just past the line) reads as NUL, as a C string
            // would; a record that needs anything beyond that is cut short.
            const size_t n = line.size();
            if (n < 10) return Fail(fmt::format(msg::kHexShortLine, name_, lineNo));
            char rec[2 * 260 + 12];
            const uint8_t count = Pair(line.data() + 1);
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
            if ((sum & 0xFF) != 0) return FailAt(lineNo, msg::kChecksum);

            switch (type) {
                case 0x00:
                    if (!Data(lineNo,
                              (uint32_t{upper_} << 16) | (uint32_t{addrHigh} << 8) | addrLow,
                              count))
                        return false;
                    break;
                case 0x01:
                    if (!haveData_) return Fail(fmt::format(msg::kHexNoData, name_, lineNo));
                    Commit(target);
                    return true;
                case 0x04:
                    if (count < 2)
                        return Fail(fmt::format(msg::kHexShortExtAddress, name_, lineNo));
                    upper_ = static_cast<uint16_t>(data_[0] << 8 | data_[1]);
                    extendedSeen_ = true;
                    break;
                case 0x05:
                    if (kind_ != HexKind::Code) break;
                    if (count < 4)
                        return Fail(fmt::format(msg::kHexShortRunAddress, name_, lineNo));
                    runAddress_ = uint32_t{data_[0]} << 24 | uint32_t{data_[1]} << 16 |
                                  uint32_t{data_[2]} << 8 | data_[3];
                    haveRunAddress_ = true;
                    break;
                default:  // 02, 03 and unknown types carry nothing for us
                    break;
            }
        }
    }

private:
    bool Fail(const std::string& text) {
        report_.messageBox(text);
        return false;
    }
    bool FailAt(unsigned lineNo, const std::string& text) {
        report_.refusedAt(name_, lineNo);
        return Fail(text);
    }

    bool Data(unsigned lineNo, uint32_t address, unsigned count) {
        // A record without bytes places nothing and decides nothing.
        if (count == 0) return true;
        if (!haveData_) {
            // The side buffer is only needed once there is data to place.
            bytes_.assign(kCapacity, 0xFF);
            relative_ = extendedSeen_;
            start_ = relative_ ? address : 0;
            lowest_ = address;
        }
        if (address < start_)
            return Fail(fmt::format(msg::kHexBelowStart, name_, lineNo, address, start_));
        const uint64_t index = address - start_;
        if (index + count > kCapacity)
            return Fail(fmt::format(msg::kHexOutsideWindow, name_, lineNo, address));
        std::memcpy(bytes_.data() + index, data_, count);
        const uint64_t last = uint64_t{address} + count - 1;
        if (!haveData_ || last > highest_) highest_ = last;
        if (address < lowest_) lowest_ = address;
        haveData_ = true;
        return true;
    }

    void Commit(FirmwareImage& target) {
        if (!relative_ && lowest_ != 0) {
            // The window held the records at their own addresses; move the
            // image down so it begins at the lowest one, and leave no stale
            // copy behind it.
            const uint64_t length = highest_ - lowest_ + 1;
            std::memmove(bytes_.data(), bytes_.data() + lowest_, length);
            std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(length), bytes_.end(), 0xFF);
            start_ = lowest_;
        }
        uint32_t size = static_cast<uint32_t>(highest_ - start_ + 1);
        uint16_t crc = 0;
        Finish(bytes_, size, crc);
        target.bytes.swap(bytes_);
        target.startAddress = start_;
        target.size = size;
        target.crc = crc;
        if (haveRunAddress_) target.runAddress = runAddress_;
    }

    std::string_view text_;
    HexKind kind_;
    std::string_view name_;
    ImageReport& report_;

    std::vector<uint8_t> bytes_;
    uint8_t data_[255] = {};
    uint16_t upper_ = 0;
    bool extendedSeen_ = false;
    bool haveData_ = false;
    bool relative_ = false;
    uint32_t start_ = 0;
    uint64_t lowest_ = 0;
    uint64_t highest_ = 0;
    uint32_t runAddress_ = 0;
    bool haveRunAddress_ = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A folder opens on Linux and fails when read; Windows refuses to open it.
// Both report it as the read failure it is.
bool IsFolder(const std::string& path, ImageReport& report) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathFromUtf8(path), ec)) return false;
    report.messageBox(fmt::format(msg::kReadFailed, path, std::strerror(EISDIR)));
    return true;
}

// Reads at most `limit` bytes; false (with `error` set) when a read fails.
bool ReadAll(std::FILE* f, size_t limit, std::string& out, std::string& error) {
    // Size the buffer once for a regular file; anything else grows as read.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
    size_t used = 0;
    while (used < limit) {
        if (out.size() == used) out.resize(std::min(limit, std::max(out.capacity(), used + 65536)));
        const size_t want = out.size() - used;
        const size_t got = std::fread(out.data() + used, 1, want, f);
        used += got;
        if (got < want) {
            if (std::ferror(f)) {
                error = std::strerror(errno);
                return false;
            }
            break;
        }
    }
    out.resize(used);
    return true;
}

bool LoadHexFile(FirmwareImage& target, const std::string& path, HexKind kind,
                 ImageReport& report) {
    if (IsFolder(path, report)) return false;
    File f(OpenFileUtf8(path, "rb"));
    if (!f) {
        report.messageBox(kind == HexKind::Code ? msg::kCodeOpenFailed : msg::kDataOpenFailed);
        return false;
    }
    std::string text, error;
    if (!ReadAll(f.get(), SIZE_MAX, text, error)) {
        report.messageBox(fmt::format(msg::kReadFailed, path, error));
        return false;
    }
    return LoadHexText(target, text, kind, path, report);
}

}  // namespace

bool LoadHexText(FirmwareImage& target, std::string_view text, HexKind kind, std::string_view name,
                 ImageReport& report) {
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
    Finish(target.bytes, target.size, target.crc);
    return true;
}

bool LoadCodeHex(FirmwareImage& target, const std::string& path, ImageReport& report) {
    return LoadHexFile(target, path, HexKind::Code, report);
}

bool LoadDataHex(FirmwareImage& target, const std::string& path, ImageReport& report) {
    return LoadHexFile(target, path, HexKind::Data, report);
}

bool LoadCodeBin(FirmwareImage& target, const std::string& path, ImageReport& report) {
    if (IsFolder(path, report)) return false;
    File f(OpenFileUtf8(path, "rb"));
    if (!f) {
        report.messageBox(msg::kCodeOpenFailed);
        return false;
    }
    // One byte past the capacity is enough to know the file is too large.
    std::string contents, error;
    if (!ReadAll(f.get(), kCapacity + 1, contents, error)) {
        report.messageBox(fmt::format(msg::kReadFailed, path, error));
        return false;
    }
    return LoadBinBytes(target,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(contents.data()),
                                                 contents.size()),
                        path, report);
}

}  // namespace vesk::image
