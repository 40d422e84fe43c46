#pragma once
// The record's columns, declared once for every table that holds records:
// the shared SQLite file, a station's journal and the PostgreSQL server.
// Each table is created from kRecordColumns, each INSERT and SELECT names
// them through RecordColumnList, and a record is written through
// WriteRecordColumns and read back through ReadRecordColumns, so the order
// of the columns lives here once. Texts pass ChipText both ways: a record
// never carries bytes a server refuses or a printer chokes on, even one
// written by an older version.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "boot/chip_text.h"
#include "production/chip_record.h"

namespace vesk::production {

// One column with its type in a SQLite file and on a server.
struct RecordColumn {
    std::string_view name;
    std::string_view sqliteType;
    std::string_view postgresType;
};

enum class SqlKind { Sqlite, Postgres };

// In parameter order (the first is parameter 1). The last kTraceColumnCount
// came after the first layout (version 3 the job and SHA-256s, version 4 the
// build IDs): an older table gets them added (AddTraceColumnsSql) and an
// older one only read gives NULL for those it lacks (RecordColumnList).
inline constexpr int kTraceColumnCount = 7;
inline constexpr std::array<RecordColumn, 28> kRecordColumns = {{
    {"time_utc", "TEXT NOT NULL", "timestamptz NOT NULL"},
    {"station", "TEXT NOT NULL", "text NOT NULL"},
    {"port", "TEXT NOT NULL", "text NOT NULL"},
    {"adapter_serial", "TEXT NOT NULL", "text NOT NULL"},
    {"identity", "TEXT NOT NULL", "text NOT NULL"},
    {"flash_size_code", "INTEGER", "integer"},
    {"code_file", "TEXT", "text"},
    {"code_size", "INTEGER", "bigint"},
    {"code_crc", "INTEGER", "integer"},
    {"data_file", "TEXT", "text"},
    {"data_size", "INTEGER", "bigint"},
    {"data_crc", "INTEGER", "integer"},
    {"eeprom_file", "TEXT", "text"},
    {"eeprom_size", "INTEGER", "bigint"},
    {"eeprom_crc", "INTEGER", "integer"},
    {"serial_pool", "TEXT NOT NULL", "text NOT NULL"},
    {"serial_number", "INTEGER", "bigint"},
    {"result", "TEXT NOT NULL", "text NOT NULL"},
    {"failed_step", "TEXT NOT NULL", "text NOT NULL"},
    {"reason", "TEXT NOT NULL", "text NOT NULL"},
    {"seconds", "REAL NOT NULL", "double precision NOT NULL"},
    {"job", "TEXT", "text"},
    {"code_sha256", "TEXT", "text"},
    {"data_sha256", "TEXT", "text"},
    {"eeprom_sha256", "TEXT", "text"},
    {"code_build_id", "TEXT", "text"},
    {"data_build_id", "TEXT", "text"},
    {"eeprom_build_id", "TEXT", "text"},
}};
inline constexpr int kRecordColumnCount = static_cast<int>(kRecordColumns.size());
// How many of the columns a table of each layout has, from the first.
inline constexpr int kFirstLayoutColumns = kRecordColumnCount - kTraceColumnCount;
inline constexpr int kVersion3Columns = kFirstLayoutColumns + 4;

// "name TYPE,\n  name TYPE, ..." for a CREATE TABLE.
std::string RecordColumnDefinitions(SqlKind kind);
// The names, comma-separated, for an INSERT. For a SELECT: `time` stands
// for time_utc when given, and the columns from `present` on (a table of an
// older version lacks them) read as NULL.
std::string RecordColumnList(std::string_view time = {}, int present = kRecordColumnCount);
// "time_utc = excluded.time_utc, ..." for an upsert that writes the record
// over the row it conflicts with.
std::string RecordColumnUpdates();
// "?1, ?2, ..." or "$1, $2, ..." for the record's parameters.
std::string RecordParameters(SqlKind kind);
// The statements that give `table` of an older version the trace columns
// it lacks, one a column (SQLite has no ADD COLUMN IF NOT EXISTS: each is
// run only where the column is missing).
std::array<std::string, kTraceColumnCount> AddTraceColumnsSql(SqlKind kind, std::string_view table);
inline constexpr std::string_view TraceColumnName(int i) {
    return kRecordColumns[kRecordColumns.size() - kTraceColumnCount + i].name;
}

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
    text(22, r.job);
    column = 23;
    const auto optional = [&out, &column](const std::string& value) {
        if (value.empty())
            out.null(column);
        else
            out.text(column, value);
        ++column;
    };
    for (const auto kind : kImageKinds) {
        const ImageRecord* image = ImageOfKind(r, kind);
        optional(image ? image->sha256 : std::string());
    }
    for (const auto kind : kImageKinds) {
        const ImageRecord* image = ImageOfKind(r, kind);
        optional(image ? image->buildId : std::string());
    }
}

// The record in one row of a SELECT of `id, RecordColumnList()`: the id in
// column 0, then the columns in the order above. in.text(c) gives a
// std::string, in.integer(c) an int64_t, in.real(c) a double, in.null(c)
// whether the column is NULL. NULL trace columns (rows of an older version)
// stay "".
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
                                {},
                                {}});
        column += 3;
    }
    r.serialPool = text(16);
    if (!in.null(17)) r.serialNumber = static_cast<uint64_t>(in.integer(17));
    r.result = text(18);
    r.failedStep = text(19);
    r.reason = text(20);
    r.seconds = in.real(21);
    if (!in.null(22)) r.job = text(22);
    column = 23;
    for (const auto kind : kImageKinds) {
        if (!in.null(column))
            for (auto& image : r.images)
                if (image.kind == kind) image.sha256 = text(column);
        ++column;
    }
    for (const auto kind : kImageKinds) {
        if (!in.null(column))
            for (auto& image : r.images)
                if (image.kind == kind) image.buildId = text(column);
        ++column;
    }
    return r;
}

}  // namespace vesk::production
