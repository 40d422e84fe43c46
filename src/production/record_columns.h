#pragma once
// The column layout both SQL backends share: one row per chip, the images
// spread over code/data/eeprom columns. Both write a record through
// WriteRecordColumns and read one back through ReadRecordColumns, so the
// order of the columns lives here once. Texts pass ChipText both ways: a
// record never carries bytes a server refuses or a printer chokes on, even
// one written by an older version.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "boot/chip_text.h"
#include "production/chip_record.h"

namespace vesk::production {

inline constexpr std::array<std::string_view, 3> kImageKinds = {"code", "data", "eeprom"};

// The image of `kind` in the record, or nullptr.
inline const ImageRecord* ImageOfKind(const ChipRecord& record, std::string_view kind) {
    for (const auto& image : record.images)
        if (image.kind == kind) return &image;
    return nullptr;
}

// Hands the record's columns to `out` in column order, numbered from 1 as the
// INSERT's parameters are: out.text(n, const std::string&),
// out.integer(n, value) with the value's own integer type, out.real(n, double)
// and out.null(n).
template <typename Out>
void WriteRecordColumns(const ChipRecord& r, Out& out) {
    const auto text = [&out](int column, const std::string& value) {
        out.text(column, boot::ChipText(value));
    };
    text(1, r.timeUtc);
    text(2, r.station);
    text(3, r.port);
    text(4, r.adapterSerial);
    text(5, r.identity);
    if (r.flashSizeCode >= 0)
        out.integer(6, r.flashSizeCode);
    else
        out.null(6);
    int column = 7;
    for (const auto kind : kImageKinds) {
        if (const ImageRecord* image = ImageOfKind(r, kind)) {
            text(column, image->file);
            out.integer(column + 1, image->size);
            out.integer(column + 2, image->crc);
        } else {
            out.null(column);
            out.null(column + 1);
            out.null(column + 2);
        }
        column += 3;
    }
    text(16, r.serialPool);
    if (r.serialNumber)
        out.integer(17, *r.serialNumber);
    else
        out.null(17);
    text(18, r.result);
    text(19, r.failedStep);
    text(20, r.reason);
    out.real(21, r.seconds);
}

// The columns a trace needs that came after the first layout: the job's name
// and each image's SHA-256, handed to `out` from column `first` on.
inline constexpr int kTraceColumnCount = 4;
template <typename Out>
void WriteTraceColumns(const ChipRecord& r, Out& out, int first) {
    out.text(first, boot::ChipText(r.job));
    int column = first + 1;
    for (const auto kind : kImageKinds) {
        const ImageRecord* image = ImageOfKind(r, kind);
        if (image && !image->sha256.empty())
            out.text(column, image->sha256);
        else
            out.null(column);
        ++column;
    }
}

// Reads what WriteTraceColumns wrote, from column `first`, into a record
// whose images are already read. NULLs (rows of an older version) stay "".
template <typename In>
void ReadTraceColumns(const In& in, ChipRecord& r, int first) {
    if (!in.null(first)) r.job = boot::ChipText(in.text(first));
    int column = first + 1;
    for (const auto kind : kImageKinds) {
        if (!in.null(column))
            for (auto& image : r.images)
                if (image.kind == kind) image.sha256 = boot::ChipText(in.text(column));
        ++column;
    }
}

// The record in one row of the SELECT: the id in column 0, then the columns in
// the order above. in.text(c) gives a std::string, in.integer(c) an int64_t,
// in.real(c) a double, in.null(c) whether the column is NULL.
template <typename In>
ChipRecord ReadRecordColumns(const In& in) {
    const auto text = [&in](int column) { return boot::ChipText(in.text(column)); };
    ChipRecord r;
    r.id = in.integer(0);
    r.timeUtc = text(1);
    r.station = text(2);
    r.port = text(3);
    r.adapterSerial = text(4);
    r.identity = text(5);
    r.flashSizeCode = in.null(6) ? -1 : static_cast<int>(in.integer(6));
    int column = 7;
    for (const auto kind : kImageKinds) {
        if (!in.null(column))
            r.images.push_back({std::string(kind),
                                text(column),
                                static_cast<uint32_t>(in.integer(column + 1)),
                                static_cast<uint16_t>(in.integer(column + 2)),
                                {}});
        column += 3;
    }
    r.serialPool = text(16);
    if (!in.null(17)) r.serialNumber = static_cast<uint64_t>(in.integer(17));
    r.result = text(18);
    r.failedStep = text(19);
    r.reason = text(20);
    r.seconds = in.real(21);
    return r;
}

}  // namespace vesk::production
