/*
 * Turns the bytes of an ELF file into a firmware image in one pass that checks first and writes
 * last. Run validates the header, sizes the section and program header tables, gathers the
 * loadable segments and the build ID, trims and sorts the segments, and places them in a local
 * placement that is committed to the target at the end. The bounds checks Inside and Fits must
 * come before Read, which does none itself. A refusal goes through Fail, which reports the text
 * and returns false, so callers can return its result directly.
 */
#include "image/elf_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "image/image_file.h"
#include "image/image_messages.h"
#include "image/image_placement.h"

namespace vesk::image {
namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kClass32 = 1, kClass64 = 2;
constexpr uint8_t kLittleEndian = 1, kBigEndian = 2;
constexpr uint16_t kTypeRelocatable = 1, kTypeExecutable = 2, kTypeShared = 3;
constexpr uint32_t kSegmentLoad = 1, kSegmentNote = 4;
constexpr uint32_t kSectionNote = 7;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint64_t kSectionAlloc = 0x2;
constexpr uint32_t kNoteGnuBuildId = 3;
// e_phnum's escape: the real count is in section 0's sh_info.
constexpr uint64_t kManySegments = 0xFFFF;

// Where the fields lie in the 32- and 64-bit headers (offset, width).
struct FieldAt {
    unsigned offset;
    unsigned width;
};
// segmentSize and sectionSize are the smallest entry that holds the fields read here. A file may
// state a larger entry size, and the loops step by the file's value, not by these.
struct Layout {
    unsigned headerSize;
    FieldAt entry, phoff, shoff, phentsize, phnum, shentsize, shnum;
    unsigned segmentSize;
    FieldAt pType, pOffset, pPaddr, pFilesz, pMemsz, pAlign;
    unsigned sectionSize;
    FieldAt sType, sFlags, sOffset, sSize, sInfo, sAlign;
};
constexpr Layout kLayout32{52,     {24, 4}, {28, 4}, {32, 4}, {42, 2}, {44, 2}, {46, 2}, {48, 2},
                           32,     {0, 4},  {4, 4},  {12, 4}, {16, 4}, {20, 4}, {28, 4}, 40,
                           {4, 4}, {8, 4},  {16, 4}, {20, 4}, {28, 4}, {32, 4}};
constexpr Layout kLayout64{64,     {24, 8}, {32, 8}, {40, 8}, {54, 2}, {56, 2}, {58, 2}, {60, 2},
                           56,     {0, 4},  {8, 8},  {24, 8}, {32, 8}, {40, 8}, {48, 8}, 64,
                           {4, 4}, {8, 8},  {24, 8}, {32, 8}, {44, 4}, {48, 8}};

struct Segment {
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    // The last address inside the segment, not the one after it: address 0x1000 with size 0x100
    // gives 0x10FF. The size must not be 0, or size - 1 wraps. A sum past 64 bits is held at the
    // maximum so that comparisons still order correctly.
    uint64_t last() const {
        const uint64_t rest = size - 1;
        return address > std::numeric_limits<uint64_t>::max() - rest
                   ? std::numeric_limits<uint64_t>::max()
                   : address + rest;
    }
};

// A table of `count` entries of `entrySize` bytes at `offset`.
struct Table {
    uint64_t offset = 0;
    uint64_t count = 0;
    uint64_t entrySize = 0;
};

class ElfLoad {
public:
    ElfLoad(std::span<const uint8_t> file, ImageKind kind, std::string_view name,
            ImageReport& report)
        : file_(file), kind_(kind), name_(name), report_(report) {}

    bool Run(FirmwareImage& target) {
        if (file_.size() < sizeof kMagic || !std::equal(kMagic, kMagic + 4, file_.begin()))
            return Fail(msg::kElfNotElf);
        // The class and encoding bytes, 4 and 5, are needed to choose the layout, and only the
        // layout tells how long the whole header must be. Hence two length checks.
        if (file_.size() < 6) return Fail(msg::kElfTruncated, msg::kElfPartHeader);
        if (file_[4] != kClass32 && file_[4] != kClass64)
            return Fail(msg::kElfMalformed, msg::kElfFaultClass);
        if (file_[5] == kBigEndian) return Fail(msg::kElfBigEndian);
        if (file_[5] != kLittleEndian) return Fail(msg::kElfMalformed, msg::kElfFaultEncoding);
        const Layout& l = file_[4] == kClass32 ? kLayout32 : kLayout64;
        if (file_.size() < l.headerSize) return Fail(msg::kElfTruncated, msg::kElfPartHeader);
        const uint64_t type = Read(0, {16, 2});
        if (type == kTypeRelocatable) return Fail(msg::kElfRelocatable);
        if (type != kTypeExecutable && type != kTypeShared)
            return Fail(fmt::format(msg::kElfNotExecutable, name_, type));

        Table sections{Read(0, l.shoff), Read(0, l.shnum), Read(0, l.shentsize)};
        Table segments{Read(0, l.phoff), Read(0, l.phnum), Read(0, l.phentsize)};
        if (sections.offset != 0) {
            // Section 0 carries the counts that do not fit the header.
            if (sections.count == 0 || segments.count == kManySegments) {
                // Section 0 alone is checked here because its fields are read before the real
                // table size is known; the whole table is checked further down.
                if (!Fits({sections.offset, 1, sections.entrySize}, l.sectionSize))
                    return Fail(msg::kElfTruncated, msg::kElfPartSectionHeaders);
                if (sections.count == 0) sections.count = Read(sections.offset, l.sSize);
                if (segments.count == kManySegments)
                    segments.count = Read(sections.offset, l.sInfo);
            }
        } else {
            // A zero offset means there is no section table. Clearing the count makes Fits pass
            // and skips both the section loop and the trimming of segments.
            sections.count = 0;
        }
        // A stride shorter than the fields read would make entries overlap. With no entries the
        // stride is never used, so its value does not matter.
        if (segments.count != 0 && segments.entrySize < l.segmentSize)
            return Fail(msg::kElfMalformed, msg::kElfFaultEntrySize);
        if (sections.count != 0 && sections.entrySize < l.sectionSize)
            return Fail(msg::kElfMalformed, msg::kElfFaultEntrySize);
        if (!Fits(segments, l.segmentSize))
            return Fail(msg::kElfTruncated, msg::kElfPartProgramHeaders);
        if (!Fits(sections, l.sectionSize))
            return Fail(msg::kElfTruncated, msg::kElfPartSectionHeaders);

        std::vector<Segment> loads;
        for (uint64_t i = 0; i < segments.count; ++i) {
            const uint64_t at = segments.offset + i * segments.entrySize;
            const Segment s{Read(at, l.pPaddr), Read(at, l.pOffset), Read(at, l.pFilesz)};
            const uint64_t kindOf = Read(at, l.pType);
            if (kindOf == kSegmentLoad) {
                if (s.size > Read(at, l.pMemsz))
                    return Fail(msg::kElfMalformed, msg::kElfFaultFileSize);
                if (!Inside(s.offset, s.size))
                    return Fail(msg::kElfTruncated, msg::kElfPartSegment);
                // Dropping segments without file bytes also upholds the nonzero size that last()
                // needs.
                if (s.size != 0) loads.push_back(s);
            } else if (kindOf == kSegmentNote) {
                // Notes has already reported the reason when it returns false. Segments are
                // searched before sections, so a build ID found here takes precedence over one
                // found through the section table.
                if (!Notes(s.offset, s.size, Read(at, l.pAlign))) return false;
            }
        }
        // Where the contents of allocated sections begin in the file.
        std::vector<uint64_t> contents;
        for (uint64_t i = 0; i < sections.count; ++i) {
            const uint64_t at = sections.offset + i * sections.entrySize;
            const uint64_t type = Read(at, l.sType);
            if (type == kSectionNote &&
                !Notes(Read(at, l.sOffset), Read(at, l.sSize), Read(at, l.sAlign)))
                return false;
            // A no-bits section has an offset but no bytes in the file, so that offset must not be
            // taken for the start of contents.
            if (type != kSectionNoBits && (Read(at, l.sFlags) & kSectionAlloc) != 0 &&
                Read(at, l.sSize) != 0)
                contents.push_back(Read(at, l.sOffset));
        }
        // ld maps the file's own headers into the first segment when they
        // fit below its first section, often below the flash region the
        // linker script names: they are no part of the firmware. Without a
        // section table the segments are all there is to go by.
        if (sections.count != 0) {
            std::erase_if(loads, [&](Segment& s) { return !StartAtFirstSection(s, contents); });
        }
        if (loads.empty()) return Fail(msg::kElfNoLoadable);

        std::sort(loads.begin(), loads.end(),
                  [](const Segment& a, const Segment& b) { return a.address < b.address; });
        // The segments are sorted by start, so comparing with the furthest last address is enough
        // to find an overlap. After a segment covering 0x1000 to 0x10FF, one starting at 0x1100
        // passes and one starting at 0x10FF is refused.
        const Segment* reach = &loads.front();  // the segment reaching furthest so far
        for (const Segment& s : loads) {
            if (&s != reach && s.address <= reach->last())
                return Fail(fmt::format(msg::kElfOverlap, name_, reach->address, reach->last(),
                                        s.address, s.last()));
            if (s.last() > reach->last()) reach = &s;
        }
        const uint64_t start = loads.front().address;
        // This has to precede the cast below, which would turn a start of 0x100000000 into 0.
        if (start > std::numeric_limits<uint32_t>::max())
            return OutsideWindow(loads.front(), start);
        ImagePlacement placement = ImagePlacement::From(static_cast<uint32_t>(start));
        for (const Segment& s : loads) {
            // Inside has checked these ranges against the file, and trimming only shrinks them, so
            // the casts to size_t lose nothing.
            const auto bytes =
                file_.subspan(static_cast<size_t>(s.offset), static_cast<size_t>(s.size));
            if (placement.Place(s.address, bytes) != ImagePlacement::Fit::Placed)
                return OutsideWindow(s, start);
        }

        const uint64_t entry = Read(0, l.entry);
        if (kind_ == ImageKind::Code && entry > std::numeric_limits<uint32_t>::max())
            return Fail(fmt::format(msg::kElfEntryTooHigh, name_, entry));
        // Nothing above touches the target, so every refusal has to come before this point.
        placement.CommitTo(target);
        if (kind_ == ImageKind::Code) target.runAddress = static_cast<uint32_t>(entry);
        // Assigned even when empty, so the ID of a previously loaded file does not stay with the
        // new image.
        target.buildId = buildId_;
        return true;
    }

private:
    bool Fail(const std::string& text) {
        report_.messageBox(text);
        return false;
    }
    // The format arrives as a parameter, not a compile-time constant, so fmt needs the runtime
    // wrapper. The file's name fills the first placeholder.
    bool Fail(const char* format) { return Fail(fmt::format(fmt::runtime(format), name_)); }
    bool Fail(const char* format, const char* part) {
        return Fail(fmt::format(fmt::runtime(format), name_, part));
    }
    bool OutsideWindow(const Segment& s, uint64_t start) {
        return Fail(fmt::format(msg::kElfOutsideWindow, name_, s.address, s.last(), start));
    }

    // Whether `size` bytes at `offset` lie inside the file.
    bool Inside(uint64_t offset, uint64_t size) const {
        // Written as a subtraction because offset + size could wrap: 0xFFFFFFFFFFFFFFF0 plus 0x20
        // would come out as 0x10 and seem to fit.
        return offset <= file_.size() && size <= file_.size() - offset;
    }
    bool Fits(const Table& t, unsigned minimumEntry) const {
        if (t.count == 0) return true;
        if (t.offset > file_.size()) return false;
        const uint64_t room = file_.size() - t.offset;
        // The last entry needs only the fields we read, the others their stride.
        const uint64_t others = t.count - 1;
        // Bounding the count by division keeps the product below from overflowing, and the zero
        // test guards the division. Three entries of 40 bytes with a minimum of 40 need 2 * 40 +
        // 40 = 120 bytes of room; 119 are refused.
        if (others != 0 && (t.entrySize == 0 || others > room / t.entrySize)) return false;
        return others * t.entrySize + minimumEntry <= room;
    }

    // A little-endian field; its bytes were checked to lie inside the file.
    uint64_t Read(uint64_t base, FieldAt f) const {
        uint64_t v = 0;
        // Runs from the highest byte down, so the bytes 34 12 read as 0x1234 on any host.
        for (unsigned i = f.width; i-- > 0;) v = v << 8 | file_[base + f.offset + i];
        return v;
    }

    // Moves the segment's start up to the first section with contents inside
    // it; false when it holds none.
    static bool StartAtFirstSection(Segment& s, const std::vector<uint64_t>& contents) {
        // The maximum stands for "none found"; no real match can equal it, as matches lie inside
        // the file. For a segment at address 0x7000, offset 0, size 0x3000, whose first section is
        // at offset 0x1000, the result is address 0x8000, offset 0x1000, size 0x2000. The match
        // lies inside the segment, so at least one byte remains.
        uint64_t first = std::numeric_limits<uint64_t>::max();
        for (const uint64_t offset : contents)
            if (offset >= s.offset && offset - s.offset < s.size) first = std::min(first, offset);
        if (first == std::numeric_limits<uint64_t>::max()) return false;
        const uint64_t skipped = first - s.offset;
        // A segment at the very top of the address space only moves further
        // out of the window.
        s.address = s.address > std::numeric_limits<uint64_t>::max() - skipped
                        ? std::numeric_limits<uint64_t>::max()
                        : s.address + skipped;
        s.offset += skipped;
        s.size -= skipped;
        return true;
    }

    // Looks for the GNU build ID among the notes at `offset`.
    bool Notes(uint64_t offset, uint64_t size, uint64_t align) {
        if (!Inside(offset, size)) return Fail(msg::kElfTruncated, msg::kElfPartNotes);
        const uint64_t step = align == 8 ? 8 : 4;
        auto padded = [step](uint64_t n) { return (n + step - 1) / step * step; };
        uint64_t at = offset;
        const uint64_t end = offset + size;
        // A note starts with three 4-byte words: name size, descriptor size and type. Fewer than
        // 12 bytes left over are ignored, not refused.
        while (end - at >= 12) {
            const uint64_t nameSize = Read(at, {0, 4});
            const uint64_t descSize = Read(at, {4, 4});
            const uint64_t noteType = Read(at, {8, 4});
            const uint64_t name = at + 12;
            if (padded(nameSize) > end - name) return Fail(msg::kElfMalformed, msg::kElfFaultNote);
            const uint64_t desc = name + padded(nameSize);
            if (descSize > end - desc) return Fail(msg::kElfMalformed, msg::kElfFaultNote);
            // The first build ID found wins. The four name bytes compared include the terminating
            // zero of "GNU".
            if (buildId_.empty() && noteType == kNoteGnuBuildId && nameSize == 4 &&
                std::equal(file_.begin() + static_cast<std::ptrdiff_t>(name),
                           file_.begin() + static_cast<std::ptrdiff_t>(name + 4), "GNU")) {
                for (uint64_t i = 0; i < descSize; ++i)
                    buildId_ += fmt::format("{:02x}", file_[desc + i]);
            }
            // The padding after the last descriptor may be absent. Clamping keeps at from passing
            // end, where end - at would wrap; each round advances at least 12 bytes, so the loop
            // ends.
            at = desc + std::min(padded(descSize), end - desc);
        }
        return true;
    }

    // The file and the name are views, so the caller's bytes and text must outlive this object.
    std::span<const uint8_t> file_;
    ImageKind kind_;
    std::string_view name_;
    ImageReport& report_;
    std::string buildId_;
};

}  // namespace

bool LoadElfBytes(FirmwareImage& target, std::span<const uint8_t> file, ImageKind kind,
                  std::string_view name, ImageReport& report) {
    ElfLoad load(file, kind, name, report);
    return load.Run(target);
}

bool LoadElf(FirmwareImage& target, const std::string& path, ImageKind kind, ImageReport& report) {
    const auto contents = ReadImageFile(path, kind, SIZE_MAX, report);
    // LoadElfBytes only views the bytes, and contents keeps them alive until it returns. The path
    // serves as the name in messages.
    return contents &&
           LoadElfBytes(target,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(contents->data()),
                                                 contents->size()),
                        kind, path, report);
}

}  // namespace vesk::image
