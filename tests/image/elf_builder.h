#pragma once
// Small little-endian ELF files built field by field, so a test can show a
// reader fault with a file of a few hundred bytes and corrupt exactly the
// field it means. Shared by the ELF tests and the ELF fuzzer's seeds.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::image::testing {

struct ElfSegment {
    uint64_t paddr = 0;
    std::vector<uint8_t> data;  // the file contents
    uint64_t memsz = 0;         // 0: the size of the contents
    uint32_t type = 1;          // PT_LOAD
    uint64_t align = 4;
    // Leading bytes of the contents no section covers (the file's headers,
    // as ld maps them); all of them when `sectionless`.
    size_t unsectioned = 0;
    bool sectionless = false;
};

struct ElfPlan {
    bool is64 = false;
    uint16_t type = 2;  // ET_EXEC
    uint64_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<std::vector<uint8_t>> noteSections;  // contents of SHT_NOTE sections
    bool sectionTable = true;  // an allocated section over each segment's contents, the notes
};

// Where the builder put things, for tests that corrupt a field.
struct ElfLayout {
    size_t phoff = 0, phentsize = 0, shoff = 0, shentsize = 0;
    // Header field offsets of e_phoff, e_shoff, e_phentsize, e_shentsize.
    size_t phoffField = 0, shoffField = 0, phentsizeField = 0, shentsizeField = 0;
    std::vector<size_t> segmentData;  // file offset of each segment's contents
};

inline void Put(std::string& f, size_t at, uint64_t v, unsigned width) {
    if (f.size() < at + width) f.resize(at + width, '\0');
    for (unsigned i = 0; i < width; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}

// A GNU note (4-byte aligned) of `type` with `desc`.
inline std::vector<uint8_t> GnuNote(uint32_t type, const std::vector<uint8_t>& desc) {
    std::string n;
    Put(n, 0, 4, 4);
    Put(n, 4, desc.size(), 4);
    Put(n, 8, type, 4);
    n += std::string("GNU\0", 4);
    n.append(reinterpret_cast<const char*>(desc.data()), desc.size());
    while (n.size() % 4 != 0) n += '\0';
    return {n.begin(), n.end()};
}

inline std::string BuildElf(const ElfPlan& plan, ElfLayout* layoutOut = nullptr) {
    ElfLayout l;
    const bool w = plan.is64;
    const unsigned word = w ? 8 : 4;
    const size_t header = w ? 64 : 52;
    l.phentsize = w ? 56 : 32;
    l.shentsize = w ? 64 : 40;
    std::string f(header, '\0');
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F';
    f[4] = w ? 2 : 1;
    f[5] = 1;  // little-endian
    f[6] = 1;
    Put(f, 16, plan.type, 2);
    Put(f, 18, w ? 62 : 3, 2);
    Put(f, 20, 1, 4);
    Put(f, 24, plan.entry, word);
    l.phoffField = w ? 32 : 28;
    l.shoffField = w ? 40 : 32;
    l.phentsizeField = w ? 54 : 42;
    l.shentsizeField = w ? 58 : 46;
    Put(f, w ? 52 : 40, header, 2);

    l.phoff = header;
    const size_t phnum = plan.segments.size();
    f.resize(header + phnum * l.phentsize, '\0');
    for (size_t i = 0; i < phnum; ++i) {
        const ElfSegment& s = plan.segments[i];
        const size_t at = l.phoff + i * l.phentsize;
        const size_t data = f.size();
        l.segmentData.push_back(data);
        f.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
        const uint64_t memsz = s.memsz != 0 ? s.memsz : s.data.size();
        Put(f, at, s.type, 4);
        if (w) {
            Put(f, at + 4, 5, 4);
            Put(f, at + 8, data, 8);
            Put(f, at + 16, s.paddr, 8);
            Put(f, at + 24, s.paddr, 8);
            Put(f, at + 32, s.data.size(), 8);
            Put(f, at + 40, memsz, 8);
            Put(f, at + 48, s.align, 8);
        } else {
            Put(f, at + 4, data, 4);
            Put(f, at + 8, s.paddr, 4);
            Put(f, at + 12, s.paddr, 4);
            Put(f, at + 16, s.data.size(), 4);
            Put(f, at + 20, memsz, 4);
            Put(f, at + 24, 5, 4);
            Put(f, at + 28, s.align, 4);
        }
    }
    std::vector<size_t> notes;
    for (const auto& n : plan.noteSections) {
        notes.push_back(f.size());
        f.append(reinterpret_cast<const char*>(n.data()), n.size());
    }
    f += '\0';
    while (f.size() % 8 != 0) f += '\0';
    l.shoff = f.size();
    // Type, flags, offset, size of each section after the null one.
    struct Section {
        uint32_t type;
        uint64_t flags, offset, size;
    };
    std::vector<Section> sections;
    if (plan.sectionTable) {
        // The section names' string table (all names empty), as binutils
        // wants one.
        sections.push_back({3, 0, l.shoff - 1, 1});  // STRTAB over a padding NUL
        for (size_t i = 0; i < phnum; ++i) {
            const ElfSegment& s = plan.segments[i];
            if (!s.sectionless && s.data.size() > s.unsectioned)
                sections.push_back({1, 2, l.segmentData[i] + s.unsectioned,
                                    s.data.size() - s.unsectioned});  // PROGBITS, ALLOC
        }
        for (size_t i = 0; i < notes.size(); ++i)
            sections.push_back({7, 2, notes[i], plan.noteSections[i].size()});  // NOTE, ALLOC
    }
    const size_t shnum = sections.empty() ? 0 : sections.size() + 1;
    f.resize(f.size() + shnum * l.shentsize, '\0');
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t at = l.shoff + (i + 1) * l.shentsize;
        Put(f, at + 4, sections[i].type, 4);
        Put(f, at + 8, sections[i].flags, word);
        Put(f, at + (w ? 24 : 16), sections[i].offset, word);
        Put(f, at + (w ? 32 : 20), sections[i].size, word);
        Put(f, at + (w ? 48 : 32), 4, word);
    }
    Put(f, l.phoffField, phnum ? l.phoff : 0, word);
    Put(f, l.shoffField, shnum ? l.shoff : 0, word);
    Put(f, l.phentsizeField, l.phentsize, 2);
    Put(f, w ? 56 : 44, phnum, 2);
    Put(f, l.shentsizeField, l.shentsize, 2);
    Put(f, w ? 60 : 48, shnum, 2);
    Put(f, w ? 62 : 50, shnum ? 1 : 0, 2);  // e_shstrndx
    if (layoutOut) *layoutOut = l;
    return f;
}

}  // namespace vesk::image::testing
